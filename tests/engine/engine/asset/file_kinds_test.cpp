// Every kind of file the engine reads, through the reader of its kind, as an empty file, a sparse
// file of 4 GiB, a file that is no such thing, and a name that is no readable file (a pipe, a
// folder, a file that may not be read, a loop of links, a link to a device): each is said in one
// error line that names it and why, and the large one is refused by its size before anything of
// it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/file.h>
#include <zy/ext/freetype/freetype.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/utils/image/image.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>

#include "../../../support/assets.h"
#include "../../../support/file_variant.h"
#include "../../../support/resident_memory.h"
#include "../../../support/ogg_tone.h"
#include "../../../support/temporary_folder.h"
#include "../../ext/gltf/model.h"
#include "../../ext/lua/fixture.h"

namespace {
	using test::fileVariant::Variant;

	// A variant's name, and the reason its error line gives (empty: any reason).
	struct VariantText {
		const char* name;
		const char* reason;
	};

	VariantText textOf(Variant variant) {
		const char* reason = test::fileVariant::reasonOf(variant);
		switch (variant) {
			case Variant::empty: return {"empty", reason};
			case Variant::sparse: return {"sparse 4 GiB", reason};
			case Variant::garbage: return {"garbage", reason};
			case Variant::pipe: return {"pipe", reason};
			case Variant::folder: return {"folder", reason};
			case Variant::locked: return {"no permission", reason};
			case Variant::loop: return {"link loop", reason};
			default: return {"link to a device", reason};
		}
	}

	// Puts the variant at `file` in the folder, a locked file without its permissions.
	void make(Variant variant, const zy::test::TemporaryFolder& folder, const std::string& file) {
		const std::string path = folder.file(file);
		test::fileVariant::put(variant, path);
		if (variant == Variant::locked) {
			ASSERT_EQ(::chmod(path.c_str(), 0), 0);
		}
	}

	// Reads as an ordinary user for its span, on this thread only: the superuser would be let
	// through a file's permissions.
	class ReadAsNobody {
	public:
		explicit ReadAsNobody(bool wanted) : active(wanted && ::geteuid() == 0) {
			if (!active) return;
			::setfsgid(65534);
			::setfsuid(65534);
		}
		~ReadAsNobody() {
			if (!active) return;
			::setfsuid(0);
			::setfsgid(0);
		}
		ReadAsNobody(const ReadAsNobody&) = delete;
		ReadAsNobody& operator=(const ReadAsNobody&) = delete;

	private:
		bool active;
	};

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
	for (const Variant variant : {Variant::empty, Variant::sparse, Variant::garbage, Variant::pipe, Variant::folder, Variant::locked, Variant::loop,
			 Variant::device}) {
		const VariantText text = textOf(variant);
		for (const auto& kind : kinds) {
			SCOPED_TRACE(std::string(kind.what) + " " + kind.file + ", " + text.name);
			std::filesystem::remove_all(folder.path());
			std::filesystem::create_directories(std::filesystem::path(folder.file(kind.file)).parent_path());
			std::filesystem::create_directories(folder.file("scripts"));
			// An ordinary user passes through the folders to the file.
			std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec | std::filesystem::perms::group_exec);
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", folder.file("scripts/json.lua"));
			if (kind.prepare) kind.prepare(folder);
			make(variant, folder, kind.file);
			const std::string path = folder.file(kind.file);

			const auto printed = zy::test::stdoutOf([&] {
				const ReadAsNobody nobody(variant == Variant::locked);
				kind.read(path);
			});
			const auto errors = errorLines(printed);
			if (variant == Variant::empty && kind.emptyIsGood) {
				EXPECT_TRUE(errors.empty()) << printed;
				continue;
			}
			EXPECT_GE(errors.size(), 1u) << printed;
			EXPECT_LE(errors.size(), 1u) << printed;
			// The system's reasons start with a capital in some lines, mid-sentence in others.
			const auto says = [&](const std::string& words) {
				return std::any_of(errors.begin(), errors.end(), [&](const std::string& line) { return zy::string::lowercase(line).find(words) != std::string::npos; });
			};
			EXPECT_TRUE(says(std::filesystem::path(kind.file).filename().string())) << printed;
			// The true reason; a large file is refused by its size, before anything of it was read.
			EXPECT_TRUE(says(text.reason)) << printed;
		}
	}
	EXPECT_LT(test::peakResidentKiB() - peakBefore, 256L * 1024) << "KiB taken at most";
}
