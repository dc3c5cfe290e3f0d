/*
 * Saves graphs through zy::graph::save, reads them back through zy::graph::read into an empty
 * storage, and compares the two sides with the helpers of the fixture. The first test runs the
 * combinations of layout, compression and encoding; the later ones cover parent links, values that
 * change on the way, half-float storage, the shape of the document, failed writes and the names of
 * buffer files. Each test works in a temporary folder of its own. A save answers with the path of
 * the document, or with an empty string and a logged error, so a test passes that path on to the
 * read.
 */
#include <algorithm>
#include <filesystem>
#include <functional>

#include "fixture.h"
#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

#include <zy/utils/io/path.h>

namespace graphtest {
namespace {
	// The saved graph document re-encoded in a binary encoding beside the original, which goes.
	std::string reencode(const std::string& path, const std::string& encoding) {
		// For a folder graph the last four characters, "json", give way to the encoding, so
		// "tree//graph.json" becomes "tree//graph.cbor". A combined file gets a suffix instead:
		// "tree.graph" becomes "tree.graph.cbor". The buffer and image files beside it stay
		// untouched, so the new document has to stay in the same folder. Removing the original
		// proves that the read uses the re-encoded one.
		zy::Serializer document;
		EXPECT_TRUE(document.readFromFile(path, ""));
		const std::string name = path.ends_with("graph.json") ? path.substr(0, path.size() - 4) + encoding : path + "." + encoding;
		ext::json::EncodingSettings settings;
		settings.encoding = encoding;
		EXPECT_TRUE(document.writeToFile(name, settings));
		std::filesystem::remove(path);
		return name;
	}

	// Directory iteration has no defined order, so the names are sorted to give the same list on
	// each run.
	std::vector<std::string> filesIn(const std::string& folder) {
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}
}

// Four nested loops of two values give 16 combinations, each with a new folder and storage so that
// files of one round cannot satisfy the next.
TEST(GraphFile, SavedGraphsReadBackEqualInEveryLayoutAndEncoding) {
	for (bool combined : {false, true}) {
		for (std::string compression : {"", "gz"}) {
			for (bool encodeBuffers : {true, false}) {
				for (std::string encoding : {"json", "cbor"}) {
					SCOPED_TRACE(fmt::format("combined {} compression \"{}\" encode buffers {} encoding {}", combined, compression, encodeBuffers, encoding));
					zy::test::TemporaryFolder folder;
					pod::Graph::Storage written;
					// The exporter settings travel in the graph's own metadata, which is where the
					// save finds them; they are no arguments of the call.
					const auto exporter = ext::json::Value{{"combined", combined}, {"compression", compression}, {"encode buffers", encodeBuffers}};
					const pod::Graph graph = sample(written, exporter);

					std::string path = zy::graph::save(graph, folder.file("tree.gltf"), written);
					ASSERT_EQ(path, combined ? folder.path() + "//tree.graph" : folder.path() + "//tree//graph.json");
					if (encoding != "json") path = reencode(path, encoding);
					// The graph fuzz harness reads a folder document in any encoding, a combined one as JSON text.
					if (!combined || encoding == "json")
						zy::test::fuzzSeed("graph", char(combined ? 6 : encoding == "json" ? 0 : 2) + zy::test::TemporaryFolder::get(path));
					// A combined graph as a download: status 200, the "graph" extension, its digest given.
					if (combined && encoding == "json") zy::test::fuzzSeed("downloads", '\x68' + zy::test::TemporaryFolder::get(path));

					// The read starts from an empty storage, so a record found there afterwards
					// must have come from the files.
					pod::Graph::Storage read;
					pod::Graph loaded;
					test::LogCapture log;
					// ASSERT leaves the whole test, so a failed read also skips the remaining
					// combinations. The log is checked as well, because a read that returns true
					// may still have reported an error.
					ASSERT_TRUE(zy::graph::read(path, zy::Serializer(), loaded, read));
					for (const auto& line : log.lines()) EXPECT_EQ(line.find("[ERROR]"), std::string::npos) << line;
					// The combined form keeps its animations in an object keyed by name, so they come back in name order.
					pod::Graph expected = graph;
					// The sample lists "wave" before "still" and the combined file returns "still"
					// before "wave"; sorting the expected names leaves the records, which are
					// looked up by name, as they are.
					if (combined) std::sort(expected.animations.begin(), expected.animations.end());
					expectSameGraph(expected, written, loaded, read);

					// The read adds the list of decoded attributes to the metadata and keeps the
					// rest, exporter and renderer settings included. The name is replaced too:
					// "sample" becomes the path that was read.
					auto metadata = graph.metadata;
					metadata["decode"]["attributes"] = {"position", "color", "uv", "st", "tangent", "joints", "weights", "normal", "id"};
					EXPECT_EQ(loaded.metadata, metadata);
					EXPECT_EQ(loaded.name, path);

					// Every mesh keeps buffer files of its own.
					const std::string extension = compression.empty() ? "bin" : compression;
					// A combined graph puts its buffers next to the document with the stem
					// "tree.", a folder graph puts them inside "tree". With gz this gives
					// "tree.mesh.0.buffer.0.gz" for the first; a folder graph without encoded
					// buffers or compression gives "mesh.1.json.buffer.0.bin".
					const auto files = filesIn(combined ? folder.path() : folder.file("tree"));
					const std::string stem = combined ? "tree.mesh." : "mesh.";
					for (int mesh = 0; mesh < 2; ++mesh) {
						const std::string buffer = fmt::format("{}{}{}.buffer.0.{}", stem, mesh, combined || encodeBuffers ? "" : ".json", extension);
						EXPECT_TRUE(std::count(files.begin(), files.end(), buffer)) << buffer;
					}
				}
			}
		}
	}
}

// A transform's reference is the plain address of the parent's transform. A copy that merely took
// the address over would point into the source graph and dangle once that is gone, so copy
// construction and assignment are both checked against the new graph's own nodes. The body has no
// parent index, hence its null reference.
TEST(GraphFile, NodeTransformsChainToTheirParentsAfterReading) {
	zy::test::TemporaryFolder folder;
	pod::Graph::Storage storage;
	const auto path = zy::graph::save(sample(storage), folder.file("tree.gltf"), storage);
	pod::Graph loaded;
	pod::Graph::Storage read;
	ASSERT_TRUE(zy::graph::read(path, {}, loaded, read));
	EXPECT_EQ(loaded.nodes[0].transform.reference, nullptr);
	EXPECT_EQ(loaded.nodes[1].transform.reference, &loaded.nodes[0].transform);
	EXPECT_EQ(loaded.root.transform.reference, nullptr);

	// A moved graph keeps its links; a copy links its own nodes.
	pod::Graph moved = std::move(loaded);
	EXPECT_EQ(moved.nodes[2].transform.reference, &moved.nodes[0].transform);
	pod::Graph copy = moved;
	EXPECT_EQ(copy.nodes[2].transform.reference, &copy.nodes[0].transform);
	pod::Graph assigned;
	assigned = copy;
	EXPECT_EQ(assigned.nodes[1].transform.reference, &assigned.nodes[0].transform);
}

// What the files deliberately do not keep, and the reader's prefixing.
TEST(GraphFile, KnownDifferencesAfterAReadBack) {
	// Values are set that differ from what a read yields, so that each loss is visible. The key
	// "tree" in the metadata makes the reader put "tree:" before record names and lights.
	zy::test::TemporaryFolder folder;
	pod::Graph::Storage storage;
	pod::Graph graph = sample(storage);
	graph.metadata["key"] = "tree";
	auto& instance = storage.instances["i0"];
	instance.previous = matrix(5);
	instance.jointID = 3;
	instance.lightmapID = 2;
	// V is MIRRORED_REPEAT in the sample, so a W of REPEAT that comes back mirrored shows that it
	// was derived from V and not stored.
	storage.samplers["clamp"].descriptor.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
	storage.samplers["clamp"].descriptor.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
	storage.materials["plain"].iNormal = -7;
	graph.lights["lamp"].type = 2;
	storage.images["mask"] = image(3, 1, 3, 5);

	const auto path = zy::graph::save(graph, folder.file("tree.gltf"), storage);
	pod::Graph loaded;
	pod::Graph::Storage read;
	ASSERT_TRUE(zy::graph::read(path, {}, loaded, read));

	EXPECT_EQ(loaded.materials, (pod::Graph::names_t{"tree:painted", "tree:plain"})) << "records are stored under the key";
	EXPECT_EQ(at(read.skins, "tree:arm").name, "arm") << "a skin keeps its own name";
	EXPECT_EQ(at(read.animations, "tree:wave").name, "wave");
	EXPECT_TRUE(loaded.lights.contains("tree:lamp"));
	EXPECT_EQ(loaded.nodes[0].name, "body") << "nodes get no prefix";

	const auto& back = at(read.instances, "tree:i0");
	EXPECT_EQ(back.previous, mat4{}) << "not stored";
	EXPECT_EQ(back.jointID, -1);
	EXPECT_EQ(back.lightmapID, -1);
	EXPECT_EQ(at(read.samplers, "tree:clamp").descriptor.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT) << "W follows V";
	EXPECT_EQ(at(read.samplers, "tree:clamp").descriptor.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
	EXPECT_EQ(at(read.materials, "tree:plain").iNormal, -1) << "negative indices are left out";
	EXPECT_EQ(loaded.lights.at("tree:lamp").type, 0);
	EXPECT_EQ(at(read.images, "tree:mask").getChannels(), 4u) << "a PNG file reads back as RGBA";

	// Saving what was read and reading it again with the same key prefixes twice.
	std::filesystem::create_directory(folder.file("copy"));
	// The names already start with "tree:" and the key is still in the saved metadata, so the
	// second read adds another prefix. The "copy" folder is made beforehand because a save does
	// not create missing parent folders.
	pod::Graph twice;
	pod::Graph::Storage readTwice;
	ASSERT_TRUE(zy::graph::read(zy::graph::save(loaded, folder.file("copy/tree.gltf"), read), {}, twice, readTwice));
	EXPECT_EQ(twice.materials.front(), "tree:tree:painted");
}

// Half patterns are 16-bit integers: 1 is 0x3C00 or 15360, 0.5 is 14336 and -2 is 49152. The scale
// covers the edges: -0.0 keeps its sign bit as 32768, 1.0e-5 lies under the smallest normal half
// and becomes 0, and 70000 exceeds the largest half, 65504, and becomes infinity, 31744.
TEST(GraphFile, QuantizedGraphsStoreHalfPatternsAndReadBackAsFloats) {
	zy::test::TemporaryFolder folder;
	pod::Graph::Storage storage;
	pod::Graph graph = sample(storage, {{"quantize", true}, {"combined", true}});
	graph.nodes[0].transform.position = {1, 0.5f, -2};
	graph.nodes[0].transform.scale = {-0.0f, 1.0e-5f, 70000};
	const auto path = zy::graph::save(graph, folder.file("tree.gltf"), storage);

	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(path, ""));
	const auto& transform = document["nodes"][0]["transform"];
	EXPECT_EQ(transform["position"], nlohmann::json({15360, 14336, 49152}));
	EXPECT_EQ(transform["scale"], nlohmann::json({32768, 0, 31744}));
	EXPECT_EQ(document["lights"][0]["intensity"], 10.0) << "plain numbers stay plain";
	EXPECT_EQ(document["animations"]["wave"]["samplers"][0]["inputs"], nlohmann::json({0.0, 1.0, 2.0}));
	EXPECT_EQ(document["images"][0]["size"], nlohmann::json({2, 2}));

	pod::Graph loaded;
	pod::Graph::Storage read;
	ASSERT_TRUE(zy::graph::read(path, {}, loaded, read));
	// Exact comparison works because these values are representable as halves; a value such as 0.1
	// would come back rounded.
	EXPECT_EQ(loaded.nodes[0].transform.position, (vec3{1, 0.5f, -2}));
	EXPECT_EQ(loaded.nodes[1].transform.scale, (vec3{1, 2, 0.5f}));
	EXPECT_EQ(at(read.instances, "i0").color, (vec4{0.5f, 1, 0, 1}));
	EXPECT_EQ(at(read.materials, "painted").base, (vec4{1, 0.5f, 0.25f, 1}));
	EXPECT_EQ(loaded.lights.at("lamp").intensity, 10.0f);
	EXPECT_EQ(at(read.animations, "wave").samplers[0].outputs[1], (vec4{0, 1, 0, 1}));
}

TEST(GraphFile, WriterStoresTheDocumentShapeReadersRelyOn) {
	zy::test::TemporaryFolder folder;
	pod::Graph::Storage storage;
	pod::Graph graph;
	graph.nodes.emplace_back().index = 0;
	graph.meshes = {"empty"};
	// Indexing creates an empty record. Without it the save would fail, since a listed name must
	// have a record in the storage.
	storage.meshes["empty"];
	graph.primitives = {"none"};
	storage.primitives["none"];
	const auto path = zy::graph::save(graph, folder.file("m.gltf"), storage);

	zy::Serializer document;
	ASSERT_TRUE(document.readFromFile(path, ""));
	for (const char* key : {"lights", "skins", "animations", "instances", "images"}) EXPECT_TRUE(document[key].is_null()) << key;
	const auto& node = document["nodes"][0];
	// Unset parent, mesh and skin indices leave their keys out, while an empty child list reads as
	// null, so a reader has to cope with both forms.
	for (const char* key : {"parent", "mesh", "skin"}) EXPECT_FALSE(node.contains(key)) << key;
	EXPECT_TRUE(node["children"].is_null());
	EXPECT_EQ(document["primitives"][0], nlohmann::json({{"name", "none"}}));
	for (const char* input : {"vertex", "index", "instance", "indirect"})
		EXPECT_TRUE(document["meshes"][0]["inputs"][input]["attributes"].is_null()) << input;
	EXPECT_TRUE(document["root"]["index"].is_number_integer());
}

// The lambdas run in the loop below, not while the table is built, so each save happens under its
// own log capture. They hold references to the folder, graph and storage, which therefore must
// outlive the table.
TEST(GraphFile, WriterReportsEveryFailedWrite) {
	zy::test::TemporaryFolder folder;
	pod::Graph::Storage storage;
	const pod::Graph graph = sample(storage);
	struct Failure {
		const char* name;
		std::function<std::string()> save;
		const char* error;
	};
	const std::vector<Failure> cases = {
		{"folder cannot be made", [&] { return zy::graph::save(graph, folder.file("missing/tree.gltf"), storage); }, "cannot be made"},
		{"combined document in a missing folder", [&] {
			auto combined = graph;
			combined.metadata["exporter"]["combined"] = true;
			return zy::graph::save(combined, folder.file("missing/tree.gltf"), storage);
		}, "cannot be written"},
		{"a buffer path that is a folder", [&] {
			// A folder standing at the file's path makes the open fail whatever rights the test
			// runs with, unlike a write-protected file.
			std::filesystem::create_directories(folder.file("blocked/mesh.1.buffer.0.bin"));
			return zy::graph::save(graph, folder.file("blocked.gltf"), storage);
		}, "mesh.1.buffer.0.bin cannot be written"},
		{"an image path that is a folder", [&] {
			std::filesystem::create_directories(folder.file("art/image.0.png"));
			return zy::graph::save(graph, folder.file("art.gltf"), storage);
		}, "image.0.png cannot be written"},
		{"a listed name without a record", [&] {
			auto missing = graph;
			missing.textures.push_back("ghost");
			return zy::graph::save(missing, folder.file("ghost.gltf"), storage);
		}, "no texture named ghost"},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		EXPECT_EQ(c.save(), "") << c.name;
		const auto lines = log.lines();
		// Tag and message must be in the same line, so an unrelated error cannot stand in for the
		// expected one.
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
			return line.starts_with("[ERROR]") && line.find(c.error) != std::string::npos;
		})) << c.name;
	}
}

// The compression names every buffer file: a value that is a path is refused with an ERROR and
// the buffers are written uncompressed beside the graph, not where the path leads.
TEST(GraphFile, OnlyKnownCompressionsNameBufferFiles) {
	zy::test::TemporaryFolder folder;
	// The folder ending in ".x" exists so that the path could be walked: from it, three steps up
	// pass "tree" and "data" and reach the temporary folder, then "outside/pwn". An empty
	// "outside" thus shows that the value was refused, not that the path failed to resolve.
	std::filesystem::create_directories(folder.file("data/tree/mesh.0.buffer.0.x"));
	std::filesystem::create_directories(folder.file("outside"));
	// The data root is global to the process, so it goes back to "./data/" right after the save,
	// before the checks.
	zy::io::root = folder.file("data") + "/";
	pod::Graph::Storage storage;
	const pod::Graph graph = sample(storage, ext::json::Value{{"compression", "x/../../../outside/pwn"}});
	test::LogCapture log;
	const auto path = zy::graph::save(graph, folder.file("data/tree.gltf"), storage);
	zy::io::root = "./data/";
	EXPECT_FALSE(path.empty());
	EXPECT_TRUE(log.has("Unknown exporter compression \"x/../../../outside/pwn\"; the buffers are written uncompressed"));
	EXPECT_TRUE(std::filesystem::is_empty(folder.file("outside")));
	EXPECT_TRUE(std::filesystem::exists(folder.file("data/tree/mesh.0.buffer.0.bin")));
}
}
