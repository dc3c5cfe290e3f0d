#include <functional>

#include <zy/engine/graph/file.h>
#include <zy/utils/image/image.h>

#include "model.h"
#include "../../../support/log_capture.h"

namespace gltftest {
namespace {
	struct Case {
		const char* what;
		std::function<void(Model&)> change; // applied to the triangle
		bool binary;
		bool imported;       // false: the model is refused as a whole
		const char* message; // part of the line that reports it
	};

	int positions(const Model& m) { return m.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<int>(); }

	// Whether the one ERROR line of the capture begins with `text` (the reason follows it).
	bool saysOnce(const test::LogCapture& log, const std::string& text) {
		std::size_t errors = 0, said = 0;
		for (const auto& line : log.lines()) {
			if (line.find("[ERROR]") == std::string::npos) continue;
			++errors;
			const auto at = line.find("]: ");
			said += at != std::string::npos && line.compare(at + 3, text.size(), text) == 0;
		}
		return errors == 1 && said == 1;
	}
}

// Models that name what they do not have, claim more data than they hold, or are no model at
// all are reported line by line; what is left of them is consistent, and nothing else breaks.
TEST(GltfMalformed, BadModelsAreReportedAndWhatIsLeftHoldsTogether) {
	zy::test::TemporaryFolder folder;
	const Case cases[] = {
		{"index past the vertices", [](Model& m) { m.doc["meshes"][0]["primitives"][0]["indices"] = m.values<std::uint16_t>({0, 1, 5}, USHORT, "SCALAR", 1); },
			true, true, "index 5 at position 2 names no vertex of 3"},
		{"positions past their buffer", [](Model& m) { m.doc["accessors"][positions(m)]["count"] = 1000; }, true, true, "reach past the end of their"},
		{"normals past their buffer", [](Model& m) { m.doc["accessors"][1]["byteOffset"] = 1u << 30; }, false, true, "reach past the end of their"},
		{"overlapping elements", [](Model& m) { m.doc["bufferViews"][m.doc["accessors"][positions(m)]["bufferView"].get<int>()]["byteStride"] = 8; },
			true, true, "steps 8 bytes between its 12-byte elements"},
		{"accessor of no buffer view", [](Model& m) { m.doc["accessors"][2]["bufferView"] = 40; }, false, true, "names buffer view 40 of"},
		{"unsupported component type", [](Model& m) { m.doc["accessors"][1]["componentType"] = 5130; }, true, true, "Unsupported component type 5130"},
		{"scene node -1", [](Model& m) { m.doc["scenes"][0]["nodes"] = {-1, 0}; }, true, true, "the scene lists node -1 of 1"},
		{"scene node past the nodes", [](Model& m) { m.doc["scenes"][0]["nodes"] = {0, 7}; }, true, true, "the scene lists node 7 of 1"},
		{"children outside the nodes", [](Model& m) { m.doc["nodes"][0]["children"] = {-1, 9}; }, true, true, "node 0 lists node 9 of 1"},
		{"child cycle", [](Model& m) {
			m.doc["nodes"][0]["children"] = {1};
			m.add("nodes", {{"name", "Loop"}, {"children", {0}}});
		}, true, true, "node 1 lists node 0, which is already placed"},
		{"node its own child", [](Model& m) { m.doc["nodes"][0]["children"] = {0}; }, true, true, "(it is that node)"},
		{"texture source out of range", [](Model& m) { m.add("textures", {{"source", 5}}); }, true, true, "samples image 5 of 0"},
		{"material texture out of range", [](Model& m) { m.add("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 3}}}}}}); },
			true, true, "uses texture 3 of 0"},
		{"primitive material out of range", [](Model& m) { m.doc["meshes"][0]["primitives"][0]["material"] = 4; }, true, true, "uses material 4 of 0"},
		{"node mesh out of range", [](Model& m) { m.doc["nodes"][0]["mesh"] = 3; }, true, true, "refers to mesh 3 of 1"},
		{"default scene past the scenes", [](Model& m) { m.doc["scene"] = 3; }, false, true, "names scene 3 of 1"},
		{"key times past their buffer", [](Model& m) {
			const int times = m.floats({0, 1}, "SCALAR", 1);
			m.doc["accessors"][times]["count"] = 64;
			m.add("animations", {{"samplers", json::array({{{"input", times}, {"output", positions(m)}}})},
				{"channels", json::array({{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}})}});
		}, true, true, "reach past the end of their"},
		{"skin joint out of range", [](Model& m) { m.add("skins", {{"joints", {0, 12}}}); }, true, true, "names joint 12 of 1"},
		{"image view past its buffer", [](Model& m) {
			const int view = m.view(png(1, 1, 4, {1, 2, 3, 4}));
			m.doc["bufferViews"][view]["byteLength"] = 4096;
			m.add("images", {{"bufferView", view}, {"mimeType", "image/png"}});
		}, true, false, "reaches past the end of its"},
		{"image larger than decoded", [](Model& m) { m.add("images", {{"uri", dataUri("image/png", png(20000, 1, 1, std::vector<std::uint8_t>(20000)))}}); },
			true, true, "outside 1 to 16384 pixels a side"},
		{"image of another format", [](Model& m) { m.add("images", {{"uri", dataUri("image/png", std::string("GIF89a\x01\x00\x01\x00", 10))}}); },
			true, true, "cannot be decoded"},
		{"no version", [](Model& m) { m.doc["asset"].erase("version"); }, false, false, "failed to parse file"},
		{"buffer outside the model's folder", [](Model&) {}, false, false, "refused to read"},
	};
	// What a model may not reach: a file beside its folder.
	folder.put("secret.bin", std::string(36, 'x'));
	std::filesystem::create_directory(folder.file("models"));

	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		Model m = triangle();
		c.change(m);
		std::string path = m.write(folder, "models/bad", c.binary);
		if (std::string(c.what) == "buffer outside the model's folder") {
			auto doc = json::parse(m.gltf());
			doc["buffers"][0]["uri"] = "../secret.bin";
			path = folder.put("models/bad.gltf", doc.dump());
		}
		test::LogCapture log;
		pod::Graph graph;
		pod::Graph::Storage storage;
		EXPECT_EQ(ext::gltf::import(path, zy::Serializer(json{{"key", "bad"}}), graph, storage), c.imported);
		bool reported = false;
		for (const auto& line : log.lines()) reported |= line.find(c.message) != std::string::npos && (line.find("[ERROR]") != std::string::npos || line.find("[WARNING]") != std::string::npos);
		EXPECT_TRUE(reported) << "no line says \"" << c.message << "\"";
		if (!c.imported) {
			EXPECT_EQ(graph.name, path);
			EXPECT_EQ(graph.metadata["key"], "bad");
			EXPECT_TRUE(graph.nodes.empty() && graph.meshes.empty() && graph.root.name.empty());
			EXPECT_TRUE(storage.meshes.keys.empty() && storage.images.keys.empty());
		}
		// Nothing that is left points anywhere it should not.
		EXPECT_EQ(zy::graph::validate(graph, storage), 0u);
	}
}

// Files that are no model at all are refused with the parser's reason.
TEST(GltfMalformed, FilesThatAreNoModel) {
	zy::test::TemporaryFolder folder;
	const std::string glb = triangle().glb();
	const std::pair<std::string, std::string> files[] = {
		{"empty.gltf", ""},
		{"empty.glb", ""},
		{"truncated.glb", glb.substr(0, glb.size() / 2)},
		{"truncated.gltf", triangle().gltf().substr(0, 200)},
		{"invalid.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [}"},
		{"text.glb", "glTF is a format"},
	};
	for (const auto& [name, bytes] : files) {
		SCOPED_TRACE(name);
		const std::string path = folder.put(name, bytes);
		test::LogCapture log;
		const auto in = import(path);
		EXPECT_FALSE(in.ok);
		EXPECT_TRUE(saysOnce(log, "glTF error: failed to parse file: " + path));
		EXPECT_TRUE(in.graph.nodes.empty() && in.storage.meshes.keys.empty());
	}
	test::LogCapture log;
	EXPECT_FALSE(import(folder.file("missing.glb")).ok);
	EXPECT_TRUE(saysOnce(log, "glTF error: failed to parse file: " + folder.file("missing.glb")));
	// The reader's reason, which it ends with a line feed, is a line of its own.
	for (const auto& line : log.lines()) EXPECT_TRUE(line.find("\\x0a") == std::string::npos && line.find('\n') == std::string::npos) << line;
}

// Nesting is counted before the parser, which recurses per level, sees the text: 20,000 arrays
// in "extras" would use up the stack. Brackets inside strings do not count.
TEST(GltfMalformed, DeeplyNestedDocumentsAreRefused) {
	zy::test::TemporaryFolder folder;
	const std::string deep = std::string(20000, '[') + std::string(20000, ']');
	const std::string shallow = "[\"" + std::string(5000, '[') + "\"]";
	for (const auto& [extras, refused] : {std::pair{deep, true}, std::pair{shallow, false}}) {
		Model m = triangle();
		m.doc["extras"] = "EXTRAS";
		std::string text = m.gltf();
		text.replace(text.find("\"EXTRAS\""), 8, extras);
		// The same document as the JSON chunk of a container, its buffer as a data URI.
		while (text.size() % 4) text.push_back(' ');
		std::string glb = "glTF";
		for (const std::uint32_t word : {2u, std::uint32_t(20 + text.size()), std::uint32_t(text.size())}) glb.append(reinterpret_cast<const char*>(&word), 4);
		glb += "JSON" + text;
		for (const auto& [name, bytes] : {std::pair{std::string("deep.gltf"), text}, std::pair{std::string("deep.glb"), glb}}) {
			SCOPED_TRACE(name + (refused ? " refused" : " read"));
			const std::string path = folder.put(name, bytes);
			test::LogCapture log;
			EXPECT_EQ(import(path).ok, !refused);
			EXPECT_EQ(log.has("glTF error: failed to parse file: " + path + ": the document nests deeper than 1024 levels"), refused);
		}
	}
}
}

namespace gltftest {
// Models keep to the same largest image side as every decoded image, lowered as that is (to
// the device's largest image once there is one): a side of 16 is decoded, 17 is not.
TEST(GltfMalformed, ImagesKeepToTheSharedLargestSide) {
	zy::test::TemporaryFolder folder;
	const auto saved = zy::Image::maxDimension.load();
	zy::Image::maxDimension = 16;
	Model m = triangle();
	m.add("images", {{"name", "Fits"}, {"uri", dataUri("image/png", png(16, 1, 1, std::vector<std::uint8_t>(16)))}});
	m.add("images", {{"name", "Wide"}, {"uri", dataUri("image/png", png(1, 17, 1, std::vector<std::uint8_t>(17)))}});
	test::LogCapture log;
	const std::string path = m.write(folder, "sides", false);
	const auto in = import(path, json{{"key", "s"}});
	zy::Image::maxDimension = saved;
	ASSERT_TRUE(in.ok);
	EXPECT_TRUE(log.has("glTF: " + path + ": image 1 cannot be decoded (the image is 1x17, outside 1 to 16 pixels a side); it stays empty"));
	EXPECT_EQ(at(in.storage.images, "s:Fits").getDimensions().x, 16u);
	EXPECT_TRUE(at(in.storage.images, "s:Wide").getPixels().empty());
}
}
