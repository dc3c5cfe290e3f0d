// A start scene that lists its own file among its assets, once or twice or through links to it,
// and a model whose graph's tag attaches the model's own document: the copies are refused with
// one ERROR each, and the client draws its frames and ends cleanly when closed.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/client_process.h"

namespace {
	class X11DocumentCycles : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			// The engine's shaders and the deferred view's sky box; the device features the models' pipelines use.
			copySampleFolders({"shaders", "textures"});
			std::filesystem::create_directories(root.file("data/scenes/start"));
			std::filesystem::create_directories(root.file("data/scripts"));
			root.put("data/scripts/main.lua", "");
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Start", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"ext": {"vulkan": {"validation": {"enabled": true},
						"versions": {"1.0": {"features": ["geometryShader", "fragmentStoresAndAtomics", "multiDrawIndirect", "drawIndirectFirstInstance"]},
							"1.2": {"featureChain": ["bufferDeviceAddress"]}}}}}})");
			// Counts the frames of the scene it belongs to: one director for each copy of the scene.
			root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames drawn") end
end)
)");
		}

		static std::size_t count(const std::string& text, const std::string& part) {
			std::size_t found = 0;
			for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
			return found;
		}
	};
}

TEST_F(X11DocumentCycles, AStartSceneListingItselfDrawsFramesAndEndsCleanly) {
	for (const char* assets : {R"(["scene.json", "director.json"])", R"(["scene.json", "scene.json", "director.json"])"}) {
		SCOPED_TRACE(assets);
		root.put("data/scenes/start/scene.json", std::string(R"({"name": "Start", "behaviors": ["ExtSceneBehavior"], "assets": )") + assets + "}");
		start({}, {{"ALSOFT_DRIVERS", "null"}});
		const auto window = findWindow(true);
		ASSERT_TRUE(window) << output();
		ASSERT_TRUE(printed("Thirty frames drawn")) << output();

		// The identity camera shows the sky box's sky at the bottom of the window.
		const std::array<int, 3> sky{132, 176, 227};
		const auto image = shot(*window, [&](const zy::Image& image) { return rgbAt(image, 80, 100) == sky; });
		EXPECT_EQ(rgbAt(image, 80, 100), sky);
		closeAndExpectNaturalEnd(*window);
		if (HasFatalFailure()) return;

		const auto text = output();
		EXPECT_EQ(count(text, "Thirty frames drawn"), 1u) << "one scene, not copies of it inside itself\n" << text;
		EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
		EXPECT_EQ(count(text, "scene.json skipped: it is already being loaded"), 1u) << text;
		EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	}
}

TEST_F(X11DocumentCycles, LinksToTheStartSceneAndAModelAttachingItselfDrawFramesAndEndCleanly) {
	// The sample's model of two cubes and a lamp, and the light document its lamp becomes.
	std::filesystem::create_directories(root.file("data/models"));
	std::filesystem::create_directories(root.file("data/entities"));
	copySampleFolders({"models/cubes", "entities/light.json"});
	const std::string scenes = root.file("data/scenes/start/");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
		"assets": ["level.json", "other.json", "copy.json", "again/scene.json", "cubes.json", "director.json"]})");
	std::filesystem::create_symlink("scene.json", scenes + "level.json");
	std::filesystem::create_symlink("level.json", scenes + "other.json");
	std::filesystem::create_hard_link(scenes + "scene.json", scenes + "copy.json");
	std::filesystem::create_directory_symlink(".", scenes + "again");
	// Each copy of the model says so once its script runs.
	root.put("data/scenes/start/cubes.json", R"({"name": "Cubes", "assets": ["/cubes/cubes.gltf", "/cubes.lua"],
		"metadata": {"graph": {"tags": {"Cube0": {"action": "attach", "filename": "//scenes/start/cubes.json"}}}}})");
	root.put("data/scripts/cubes.lua", R"(io.print("A set of cubes"))");

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames drawn")) << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	const auto text = output();
	EXPECT_EQ(count(text, "Thirty frames drawn"), 1u) << "one scene, not copies of it inside itself\n" << text;
	EXPECT_EQ(count(text, "A set of cubes"), 1u) << text;
	EXPECT_EQ(count(text, "[ERROR]"), 2u) << text;
	EXPECT_EQ(count(text, "(a document cycle)"), 2u) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
