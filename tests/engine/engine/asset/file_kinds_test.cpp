// Every kind of file the engine reads, through the reader of its kind, as an empty file, a sparse
// file of 4 GiB and a file that is no such thing: each is said in one error line that names it,
// and the large one is refused by its size before anything of it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/file.h>
#include <zy/ext/freetype/freetype.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/utils/image/image.h>
#include <zy/utils/serialize/serializer.h>

#include "../../../support/assets.h"
#include "../../../support/resident_memory.h"
#include "../../../support/ogg_tone.h"
#include "../../../support/temporary_folder.h"
#include "../../ext/gltf/model.h"
#include "../../ext/lua/fixture.h"

namespace {
	enum class Variant { empty, sparse, garbage };

	const char* nameOf(Variant variant) {
		switch (variant) {
			case Variant::empty: return "empty";
			case Variant::sparse: return "sparse 4 GiB";
			default: return "garbage";
		}
	}

	// One kind: the file it is read from (its folder under the data root made first), what
	// else a reader needs beside it, and the engine's reader of the kind.
	struct Kind {
		const char* what;
		std::string file;
		std::function<void(const zy::test::TemporaryFolder&)> prepare;
		std::function<void(const std::string& path)> read;
		// An empty file is a good one of its kind (an empty script runs and does nothing).
		bool emptyIsGood = false;
	};

	// The lines an error is reported in: the log's ERROR lines, and the font wrapper's own.
	std::vector<std::string> errorLines(const std::string& printed) {
		std::vector<std::string> lines;
		std::size_t from = 0;
		while (from < printed.size()) {
			auto end = printed.find('\n', from);
			if (end == std::string::npos) end = printed.size();
			const std::string line = printed.substr(from, end - from);
			if (line.find("[ERROR]") != std::string::npos || line.starts_with("Error #")) lines.push_back(line);
			from = end + 1;
		}
		return lines;
	}

	// A graph file in the engine's format whose one mesh reads its positions from `buffer`.
	std::string graphNaming(const std::string& buffer) {
		return R"({"meshes": [{"name": "m", "buffers": [")" + buffer + R"("], "inputs": {"vertex": {"count": 10, "attributes": [{
			"descriptor": {"name": "position", "size": 12, "components": 3, "type": 8, "format": 106}, "buffer": 0}]}}}]})";
	}

	void readDocument(const std::string& path) {
		zy::Serializer document;
		document.readFromFile(path);
	}

	void readGraph(const std::string& path) {
		pod::Graph graph;
		pod::Graph::Storage storage;
		zy::graph::read(path, {}, graph, storage);
	}

	void importModel(const std::string& path) {
		pod::Graph graph;
		pod::Graph::Storage storage;
		ext::gltf::import(path, {}, graph, storage);
	}

	void openSound(const std::string& path, bool streamed) {
		zy::audio::Metadata* record = ext::al::open(path, streamed);
		ext::al::close(record);
	}

	class FileKinds : public testing::Test {
	protected:
		void SetUp() override {
			zy::io::root = folder.path() + "/";
			zy::audio::muted = false;
			ext::al::initialize();
		}
		void TearDown() override {
			ext::al::destroy();
			zy::io::root = "./data/";
		}

		zy::test::TemporaryFolder folder;
	};
}

TEST_F(FileKinds, EachBadFileIsSaidOnceAndALargeOneIsNeverRead) {
	ASSERT_TRUE(ext::al::initialized()) << "run with ALSOFT_DRIVERS=null";
	const zy::test::ScriptState scripts(folder.path());
	ext::lua::initialize();
	const gltftest::Model triangle = gltftest::triangle();
	auto named = nlohmann::json::parse(triangle.gltf());
	named["buffers"][0]["uri"] = "buffer.bin";

	std::vector<Kind> kinds;
	for (const char* encoding : {"json", "bson", "cbor", "msgpack", "ubjson", "bjdata", "toml", "json.gz"})
		kinds.push_back({"document", std::string("entities/thing.") + encoding, {}, readDocument});
	kinds.push_back({"graph file", "models/thing/graph.json", {}, readGraph});
	kinds.push_back({"graph file", "models/thing/graph.cbor", {}, readGraph});
	kinds.push_back({"graph buffer", "models/held/buffer.bin", [](const auto& f) { f.put("models/held/graph.json", graphNaming("buffer.bin")); },
		[&](const std::string&) { readGraph(folder.file("models/held/graph.json")); }});
	kinds.push_back({"glTF", "models/model/model.gltf", {}, importModel});
	kinds.push_back({"glTF", "models/model/model.glb", {}, importModel});
	kinds.push_back({"glTF buffer", "models/tri/buffer.bin", [&](const auto& f) { f.put("models/tri/tri.gltf", named.dump()); },
		[&](const std::string&) { importModel(folder.file("models/tri/tri.gltf")); }});
	kinds.push_back({"image", "textures/picture.png", {}, [](const std::string& path) { zy::Image().open(path, true); }});
	kinds.push_back({"image", "textures/picture.jpg", {}, [](const std::string& path) { zy::Image().open(path, true); }});
	kinds.push_back({"sound decoded whole", "audio/whole.ogg", {}, [](const std::string& path) { openSound(path, false); }});
	kinds.push_back({"sound streamed", "audio/streamed.ogg", {}, [](const std::string& path) { openSound(path, true); }});
	kinds.push_back({"font", "fonts/face.ttf", {}, [](const std::string& path) { ext::freetype::initialize(path); }});
	kinds.push_back({"script", "scripts/thing.lua", {}, [](const std::string&) { ext::lua::run("/thing.lua", true); }, true});
	// Through the asset loader, which names each kind's reader by the file's name.
	kinds.push_back({"image asset", "textures/asset.png", {}, [](const std::string& path) {
		auto payload = zy::asset::resolveToPayload(path);
		zy::asset::load(payload);
		zy::asset::remove(payload.filename);
	}});

	// Nothing of a large file is held: what the readers take stays far below one of them.
	const long peakBefore = test::peakResidentKiB();
	for (const Variant variant : {Variant::empty, Variant::sparse, Variant::garbage}) {
		for (const auto& kind : kinds) {
			SCOPED_TRACE(std::string(kind.what) + " " + kind.file + ", " + nameOf(variant));
			std::filesystem::remove_all(folder.path());
			std::filesystem::create_directories(std::filesystem::path(folder.file(kind.file)).parent_path());
			std::filesystem::create_directories(folder.file("scripts"));
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", folder.file("scripts/json.lua"));
			if (kind.prepare) kind.prepare(folder);
			const std::string path = folder.put(kind.file, variant == Variant::garbage ? "this is no file of its kind, only words\n" : "");
			if (variant == Variant::sparse) std::filesystem::resize_file(path, std::uintmax_t{4} << 30);

			const auto printed = zy::test::stdoutOf([&] { kind.read(path); });
			const auto errors = errorLines(printed);
			if (variant == Variant::empty && kind.emptyIsGood) {
				EXPECT_TRUE(errors.empty()) << printed;
				continue;
			}
			EXPECT_GE(errors.size(), 1u) << printed;
			EXPECT_LE(errors.size(), 1u) << printed;
			const auto says = [&](const std::string& words) {
				return std::any_of(errors.begin(), errors.end(), [&](const std::string& line) { return line.find(words) != std::string::npos; });
			};
			EXPECT_TRUE(says(std::filesystem::path(kind.file).filename().string())) << printed;
			// Refused by its size, before anything of it was read.
			if (variant == Variant::sparse) {
				EXPECT_TRUE(says("its 4294967296 bytes are more than the ")) << printed;
			}
		}
	}
	EXPECT_LT(test::peakResidentKiB() - peakBefore, 256L * 1024) << "KiB taken at most";
}
