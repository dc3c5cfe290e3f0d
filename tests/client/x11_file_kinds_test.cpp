// A data root whose documents name one bad file of every kind the engine reads at once (documents
// in each encoding, graph files and their buffers, glTF models and their buffers, images, a shader,
// the pipeline cache, sounds whole and streamed, a font, a script), each an empty file, a sparse
// file of 4 GiB, a file that is no such thing, or a name that is no readable file (a pipe, a
// folder, a file that may not be read, a loop of links, a link to a device): the client runs on,
// says each file in one error line that names it and why, holds far less than the files, and ends
// within seconds of the window's close.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <zy/utils/string/helpers.h>

#include "../engine/ext/gltf/model.h"
#include "support/client_process.h"
#include "support/file_variant.h"
#include "support/resident_memory.h"

namespace {
	using test::fileVariant::Variant;

	using test::fileVariant::reasonOf;

	// The superuser reads any file: a root whose files may not be read is run by nobody, who owns
	// all of it but those files' permissions, and who is given the display.
	constexpr uid_t nobody = 65534;

	// A bad file and the reader that meets it, under data/.
	struct BadFile {
		std::string path;
		// An empty file of the kind is a good one (an empty script), or a file the engine may do
		// without (the pipeline cache, which is then made anew) and so says nothing of.
		bool emptyIsGood = false;
	};

	class X11FileKinds : public test::ClientProcess {
	protected:
		// One document of every encoding, and an entity for every other kind, in the start scene.
		void putRoot(Variant variant) {
			copySampleFolders({"shaders", "textures"});
			for (const char* folder : {"scenes/start", "scripts", "fonts", "audio", "models/thing", "models/held", "models/model", "models/glb", "models/tri", "cache/vulkan"})
				std::filesystem::create_directories(root.file(std::string("data/") + folder));
			root.put("data/config.json", R"({"window": {"size": [64, 64], "visible": true},
				"engine": {"scenes": {"start": "Start", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"threads": {"loaders": 2}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
			const std::vector<std::string> documents = {"thing.json", "thing.bson", "thing.cbor", "thing.msgpack", "thing.ubjson", "thing.bjdata", "thing.toml"};
			nlohmann::json assets = {"director.json", "model.json", "speaker.json", "gui.json"};
			for (const auto& document : documents) assets.push_back(document);
			root.put("data/scenes/start/scene.json", nlohmann::json{{"name", "Start"}, {"behaviors", {"ExtSceneBehavior"}}, {"assets", assets},
				{"renderer", {{"clear values", {{0, 0, 1, 1}}}}}, {"metadata", nlohmann::json::object()}}.dump());
			root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
			root.put("data/scripts/director.lua", "local frames = 0\nent:bind(\"tick\", function()\n\tframes = frames + 1\n\tif frames == 30 then io.print(\"Thirty frames\") end\nend)\n");
			root.put("data/scripts/main.lua", "");
			// Graphs and models, each on an entity of its own, a script and an image on one more.
			root.put("data/scenes/start/model.json", R"({"name": "Models", "assets": ["graphs.json", "models.json"], "metadata": {}})");
			root.put("data/scenes/start/graphs.json", R"({"name": "Graphs", "assets": ["graph-file.json", "graph-buffer.json"], "metadata": {}})");
			root.put("data/scenes/start/graph-file.json", R"({"name": "Graph file", "assets": ["/thing/graph.json"], "metadata": {}})");
			root.put("data/scenes/start/graph-buffer.json", R"({"name": "Graph buffer", "assets": ["/held/graph.json"], "metadata": {}})");
			root.put("data/models/held/graph.json", R"({"meshes": [{"name": "m", "buffers": ["buffer.bin"], "inputs": {"vertex": {"count": 10, "attributes": [{
				"descriptor": {"name": "position", "size": 12, "components": 3, "type": 8, "format": 106}, "buffer": 0}]}}}]})");
			root.put("data/scenes/start/models.json", R"({"name": "glTF", "assets": ["gltf.json", "glb.json", "gltf-buffer.json", "picture.json"], "metadata": {}})");
			root.put("data/scenes/start/gltf.json", R"({"name": "glTF file", "assets": ["/model/model.gltf"], "metadata": {}})");
			root.put("data/scenes/start/glb.json", R"({"name": "glb file", "assets": ["/glb/model.glb"], "metadata": {}})");
			root.put("data/scenes/start/gltf-buffer.json", R"({"name": "glTF buffer", "assets": ["/tri/tri.gltf"], "metadata": {}})");
			auto triangle = nlohmann::json::parse(gltftest::triangle().gltf());
			triangle["buffers"][0]["uri"] = "buffer.bin";
			root.put("data/models/tri/tri.gltf", triangle.dump());
			root.put("data/scenes/start/picture.json", R"({"name": "Picture", "assets": ["/picture.png", "/thing.lua"], "metadata": {}})");
			// Sounds, whole and streamed, asked for by the speaker's script.
			root.put("data/scenes/start/speaker.json", R"({"name": "Speaker", "behaviors": ["SoundEmitterBehavior"], "assets": ["/speaker.lua"], "metadata": {}})");
			root.put("data/scripts/speaker.lua", R"(ent:callHook("sound:Emit.%UID%", { filename = "/whole.ogg", streamed = false })
ent:callHook("sound:Emit.%UID%", { filename = "/streamed.ogg", streamed = true })
)");
			// A label whose font is the bad one.
			root.put("data/scenes/start/gui.json", R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "assets": ["label.json"], "metadata": {}})");
			root.put("data/scenes/start/label.json", R"({"type": "Gui", "name": "Label", "metadata": {"font": "face.ttf", "string": "Words"}})");

			files = {{"scenes/start/thing.json"}, {"scenes/start/thing.bson"}, {"scenes/start/thing.cbor"}, {"scenes/start/thing.msgpack"},
				{"scenes/start/thing.ubjson"}, {"scenes/start/thing.bjdata"}, {"scenes/start/thing.toml"},
				{"models/thing/graph.json"}, {"models/held/buffer.bin"}, {"models/model/model.gltf"}, {"models/glb/model.glb"}, {"models/tri/buffer.bin"},
				{"textures/picture.png"}, {"shaders/display/deferred/comp/vxgi.comp.spv"}, {"cache/vulkan/cache.bin", true}, {"audio/whole.ogg"},
				{"audio/streamed.ogg"}, {"fonts/face.ttf"}, {"scripts/thing.lua", true}};
			for (const auto& file : files) {
				test::fileVariant::put(variant, root.file("data/" + file.path));
			}
			if (variant == Variant::locked && ::geteuid() == 0) runAsNobody();
			if (variant != Variant::locked) return;
			for (const auto& file : files) {
				ASSERT_EQ(::chmod(root.file("data/" + file.path).c_str(), 0), 0);
			}
		}

		void runAsNobody() {
			user = nobody;
			if (const char* authority = std::getenv("XAUTHORITY")) {
				std::filesystem::copy_file(authority, root.file("Xauthority"));
				environment.push_back({"XAUTHORITY", root.file("Xauthority")});
			}
			std::filesystem::create_directory(root.file("runtime"));
			environment.push_back({"XDG_RUNTIME_DIR", root.file("runtime")});
			environment.push_back({"HOME", root.path()});
			ASSERT_EQ(::chown(root.path().c_str(), nobody, nobody), 0);
			for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path()))
				ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
		}

		// Runs the client on the root until every bad file is said, then closes its window.
		void runAndClose(Variant variant) {
			environment.push_back({"ALSOFT_DRIVERS", "null"});
			start({}, environment);
			const auto window = findWindow(true);
			ASSERT_TRUE(window) << output();
			ASSERT_TRUE(printed("Thirty frames")) << output();
			// By then every file has been met; a loader thread may still be saying the last.
			patience = std::chrono::seconds(10);
			for (const auto& file : files)
				if (!(variant == Variant::empty && file.emptyIsGood)) {
					EXPECT_TRUE(printed(file.path)) << file.path << "\n" << output();
				}
			// Far less than the 4 GiB files: each is refused by its size, not read.
			const long peak = test::peakResidentKiB(pid);
			EXPECT_GT(peak, 0);
			EXPECT_LT(peak, 1536L * 1024) << "KiB held at most";
			closeAndExpectNaturalEnd(*window);
			if (HasFatalFailure()) return;

			const auto text = output();
			std::vector<std::string> errors;
			for (std::size_t from = 0; from < text.size();) {
				auto end = text.find('\n', from);
				if (end == std::string::npos) end = text.size();
				const std::string line = text.substr(from, end - from);
				if (line.find("[ERROR]") != std::string::npos || line.starts_with("Error #")) errors.push_back(line);
				from = end + 1;
			}
			const std::string reason = reasonOf(variant);
			for (const auto& file : files) {
				const bool silent = variant == Variant::empty && file.emptyIsGood;
				std::size_t naming = 0, why = 0;
				for (const auto& line : errors) {
					if (line.find(file.path) == std::string::npos) continue;
					++naming;
					why += zy::string::lowercase(line).find(reason) != std::string::npos;
				}
				// The pipeline cache is a cache: one that cannot be used is set aside with a WARNING.
				if (file.path == "cache/vulkan/cache.bin" && variant == Variant::garbage) {
					EXPECT_EQ(naming, 0u) << text;
					continue;
				}
				if (silent) EXPECT_EQ(naming, 0u) << file.path << "\n" << testing::PrintToString(errors);
				else {
					EXPECT_GE(naming, 1u) << file.path << "\n" << testing::PrintToString(errors);
					EXPECT_LE(naming, 1u) << file.path << "\n" << testing::PrintToString(errors);
					EXPECT_EQ(why, naming) << file.path << " is said to be " << reason << "\n" << testing::PrintToString(errors);
				}
			}
			// Every ERROR line is one of those: nothing else failed.
			for (const auto& line : errors) {
				bool named = false;
				for (const auto& file : files) named = named || line.find(file.path) != std::string::npos;
				EXPECT_TRUE(named) << line;
			}
			EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
		}

		std::vector<BadFile> files;
		std::vector<std::pair<std::string, std::string>> environment;
	};
}

TEST_F(X11FileKinds, EmptyFiles) {
	putRoot(Variant::empty);
	runAndClose(Variant::empty);
}

TEST_F(X11FileKinds, SparseFilesOfFourGibibytes) {
	putRoot(Variant::sparse);
	runAndClose(Variant::sparse);
}

TEST_F(X11FileKinds, FilesThatAreNoSuchThing) {
	putRoot(Variant::garbage);
	runAndClose(Variant::garbage);
}

TEST_F(X11FileKinds, Pipes) {
	putRoot(Variant::pipe);
	runAndClose(Variant::pipe);
}

TEST_F(X11FileKinds, Folders) {
	putRoot(Variant::folder);
	runAndClose(Variant::folder);
}

TEST_F(X11FileKinds, FilesThatMayNotBeRead) {
	putRoot(Variant::locked);
	if (HasFatalFailure()) return;
	runAndClose(Variant::locked);
}

TEST_F(X11FileKinds, LoopsOfLinks) {
	putRoot(Variant::loop);
	runAndClose(Variant::loop);
}

TEST_F(X11FileKinds, LinksToADevice) {
	putRoot(Variant::device);
	runAndClose(Variant::device);
}
