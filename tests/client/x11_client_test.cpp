// The host program from the outside: started on a data root of its own, looked at and closed
// through the X server, as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <nlohmann/json.hpp>

#include <zy/utils/image/image.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/transform.h>

#include <zy/engine/graph/file.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/regex.h>

#include "../engine/ext/gltf/model.h"
#include "support/client_process.h"
#include "support/sample_copy.h"
#include "support/screenshot.h"
#include "support/temporary_folder.h"

namespace {
	using namespace std::chrono_literals;

	// The start scene's "Player" and a "Director" whose script, on its first tick with the player
	// there, gives the player an orthographic camera at (0, 3, -3) looking 45 degrees down at the
	// origin and prints "Camera placed".
	void writeDirector(const zy::test::TemporaryFolder& root) {
		root.put("data/scenes/start/player.json", R"({"name": "Player", "metadata": {}})");
		root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
		root.put("data/scripts/director.lua", R"(local placed = false
ent:bind("tick", function(self)
	if placed then return end
	local player = entities.currentScene():findByName("Player")
	if not player then return end
	local camera = Camera.new()
	local transform = camera:getTransform()
	transform.position = Vector3f(0, 3, -3)
	transform.orientation = Quaternion.axisAngle(Vector3f(1, 0, 0), math.pi / 4)
	camera:setProjection(Matrix4f.translate(Vector3f(0, 0, 1)) * Matrix4f.scale(Vector3f(0.25, -0.25, -0.05)))
	player:setComponent("Camera", camera)
	placed = true
	io.print("Camera placed")
end)
)");
	}

	class X11Client : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			std::filesystem::create_directories(root.file("data/scenes/start"));
			std::filesystem::create_directories(root.file("data/scenes/other"));
			root.put("data/scenes/start/scene.json", R"({"name": "Start", "metadata": {}})");
			root.put("data/scenes/other/scene.json", R"({"name": "Other", "metadata": {}})");
		}

		void configure(const std::string& json) { root.put("data/config.json", json); }

		// The lit scene "Lit" with a counter of frames and the creature "Wolf" of these "migoto"
		// settings, skinned with a grey image.
		void creatureScene(const std::string& migoto) {
			litAndPlainScenes();
			configure(R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2, "3D": 11}}, "vxgi": {"cascades": 1}},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}, "formats": {"color": "B8G8R8A8_UNORM"},
						"versions": {"1.0": {"features": ["geometryShader", "multiDrawIndirect", "drawIndirectFirstInstance"]}, "1.2": {"featureChain": ["bufferDeviceAddress"]}}}}}})");
			root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json", "wolf.json"],
				"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
			root.put("data/scenes/lit/wolf.json", R"({"name": "Wolf", "behaviors": ["CraetureBehavior"], "metadata": {"migoto": )" + migoto + "}}");
			zy::Image skin;
			skin.loadFromBuffer(zy::Image::container_t(2 * 2 * 4, 200), {2, 2}, 8, 4);
			ASSERT_TRUE(skin.save(root.file("data/scenes/lit/skin.png")));
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames % 30 == 0 then io.print("Frames: " .. frames) end
end)
)");
		}

		// Runs the client until 90 frames are drawn, and closes it.
		void creatureRun() {
			start({}, {{"ALSOFT_DRIVERS", "null"}});
			const auto window = findWindow(true);
			ASSERT_TRUE(window) << output();
			ASSERT_TRUE(printed("Frames: 90")) << output();
			closeAndExpectNaturalEnd(*window);
		}
		void bakingRoot();
		void bakingScene(const std::string& light);

		// Scenes "Lit" (the deferred main view with its sky box, clear colour blue) and "Plain" (none, green), each with
		// an entity "Director" running the script "director.lua"; the engine's shaders, the json
		// module, and a configuration that starts on "Lit" with validation on.
		void litAndPlainScenes() {
			// The engine's shaders and the deferred view's sky box.
			copySampleFolders({"shaders", "textures"});
			std::filesystem::create_directories(root.file("data/scripts"));
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
			configure(R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
			std::filesystem::create_directories(root.file("data/scenes/lit"));
			std::filesystem::create_directories(root.file("data/scenes/plain"));
			root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json"],
				"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
			root.put("data/scenes/plain/scene.json", R"({"name": "Plain", "assets": ["director.json"],
				"renderer": {"clear values": [[0, 1, 0, 1]]}, "metadata": {}})");
			for (const char* scene : {"lit", "plain"})
				root.put(std::string("data/scenes/") + scene + "/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
			root.put("data/scripts/main.lua", "");
		}

		// Scene "Lit" asks for the voxel grid `vxgi`: thirty frames come, its sky box is drawn, the
		// run ends cleanly, and the log holds one ERROR, `reason`, and no validation message.
		void expectVoxelGridRefused(const std::string& vxgi, const std::string& reason) {
			litAndPlainScenes();
			// A device that can voxelize: only the grid stands in the way.
			configure(R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true},
						"versions": {"1.0": {"features": ["geometryShader", "fragmentStoresAndAtomics"]}}}}}})");
			root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json"],
				"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {"vxgi": )" + vxgi + "}}");
			root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames lit") end
end)
)");
			start({}, {{"ALSOFT_DRIVERS", "null"}});
			const auto window = findWindow(true);
			ASSERT_TRUE(window) << output();
			ASSERT_TRUE(printed("Thirty frames lit")) << output();

			// The identity camera shows the sky high above the horizon at the bottom of the window.
			const auto shot = root.file("window.png");
			zy::Image image;
			const std::array<int, 3> sky{132, 176, 227};
			bool drawn = false;
			const auto deadline = std::chrono::steady_clock::now() + patience;
			while (!drawn && !exited() && std::chrono::steady_clock::now() < deadline) {
				if (test::screenshot(observer, *window, shot) && image.open(shot)) drawn = rgbAt(image, 80, 100) == sky;
				if (!drawn) std::this_thread::sleep_for(100ms);
			}
			if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
			EXPECT_TRUE(drawn) << testing::PrintToString(rgbAt(image, 80, 100)) << output();
			closeAndExpectNaturalEnd(*window);

			const auto text = output();
			EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
			EXPECT_NE(text.find(reason), std::string::npos) << text;
			EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
		}
	};
}

TEST_F(X11Client, OpensItsWindowAndEndsNaturallyWhenClosed) {
	configure(R"({"window": {"title": "zy client", "size": [320, 240], "visible": true},
		"engine": {"scenes": {"start": "Start"}}})");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();

	const auto shot = root.file("window.png");
	ASSERT_TRUE(test::screenshot(observer, *window, shot));
	zy::Image image;
	ASSERT_TRUE(image.open(shot));
	EXPECT_EQ(image.getDimensions(), (zy::Image::vec2_t{320, 240}));

	closeAndExpectNaturalEnd(*window);
	EXPECT_NE(output().find("STARTING SCENE TRANSITION: 1: Start"), std::string::npos) << output();
}

TEST_F(X11Client, TheCommandLinePicksAnotherStartScene) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	start({"--engine.scenes.start=\"Other\""});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	closeAndExpectNaturalEnd(*window);
	EXPECT_NE(output().find("STARTING SCENE TRANSITION: 1: Other"), std::string::npos) << output();
}

TEST_F(X11Client, StartsWithDefaultsWithoutWindowKeys) {
	configure(R"({"engine": {"scenes": {"start": "Start"}}})");
	start();
	// Without the window keys the window takes the screen size and stays hidden.
	const auto window = findWindow(false);
	ASSERT_TRUE(window) << output();
	// The window opens visible and is hidden during the host's set-up, before the engine starts.
	ASSERT_TRUE(printed("EXT took")) << output();
	XSync(observer, False);
	XWindowAttributes attributes{};
	XGetWindowAttributes(observer, *window, &attributes);
	EXPECT_EQ(attributes.width, DisplayWidth(observer, DefaultScreen(observer)));
	EXPECT_NE(attributes.map_state, IsViewable);
	closeAndExpectNaturalEnd(*window);
}

TEST_F(X11Client, WithoutAVulkanDriverItSaysSoAndEndsWithAFailure) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	// The loader finds no driver description at that path.
	start({}, {{"VK_ICD_FILENAMES", root.file("no-driver.json")}, {"VK_DRIVER_FILES", root.file("no-driver.json")}});
	EXPECT_EQ(waitForExit(), 1) << output();
	const auto text = output();
	EXPECT_TRUE(text.find("[ERROR]") != std::string::npos &&
		(text.find("ERROR_INCOMPATIBLE_DRIVER") != std::string::npos || text.find("failed to find GPUs") != std::string::npos))
		<< text;
	EXPECT_EQ(text.find("Segfault detected"), std::string::npos) << text;
	EXPECT_EQ(text.find("Abort detected"), std::string::npos) << text;
}

TEST_F(X11Client, PresentsTheStartScenesClearColourWithoutValidationMessages) {
	configure(R"({"window": {"size": [320, 240], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"vulkan": {"validation": {"enabled": true}}}}})");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();

	// The first frames may still show the window's background.
	const std::array<int, 3> blue{0, 0, 255};
	const zy::Image image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 160, 120) == blue; });
	EXPECT_EQ(rgbAt(image, 160, 120), blue) << output();

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
}

TEST_F(X11Client, AScriptHandlerCallingItsOwnHookAndASaveInAMissingFolderLeaveTheClientRunning) {
	configure(R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}}}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
	root.put("data/scripts/main.lua", R"(
		hooks.add("game:Again", function(payload) hooks.call("game:Again", payload) end)
		hooks.call("game:Again", { n = 1 })
		io.print("saved " .. tostring(json.writeToFile({ level = 3 }, "/save.json")))
	)");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("saved true")) << output();
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_NE(text.find("[ERROR] [engine/src/engine/object/hooks:refuse"), std::string::npos) << text;
	EXPECT_NE(text.find("Hook game:Again was not called: hook calls are nested 128 deep"), std::string::npos) << text;
	EXPECT_EQ(text.find("Segfault detected"), std::string::npos) << text;
	EXPECT_EQ(zy::test::TemporaryFolder::get(root.file("data/entities/save.json")), R"({"level":3})");
}

// What a script prints is shown once on the terminal and kept in the output log; with histories
// of four lines the output log still holds every line the run logged.
TEST_F(X11Client, PrintedLinesReachTheOutputLogWhichKeepsEveryLineBeyondTheHistories) {
	configure(R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "limits": {"log lines": 4}, "ext": {"lua": {"modules": {"json": "/json.lua"}}}}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
	root.put("data/scripts/main.lua", R"(io.print("said by", "main"))");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("STARTING SCENE TRANSITION: 1: Start")) << output();
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	const auto log = outputLog();
	EXPECT_EQ(count(text, "said by\tmain"), 1u) << text;
	EXPECT_NE(text.find("\nsaid by\tmain\n"), std::string::npos) << "plain on the terminal: " << text;
	const auto said = log.find("]: said by\tmain\n");
	ASSERT_NE(said, std::string::npos) << log;
	EXPECT_TRUE(log.substr(log.rfind('\n', said) + 1).starts_with("[INFO] [engine/src/ext/lua/globals/text:print@")) << log;
	std::size_t logged = 0;
	for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
		end = std::min(text.find('\n', at), text.size());
		const std::string line = text.substr(at, end - at);
		if (!zy::string::matched(line, "/^\\[(DEBUG|INFO|WARNING|ERROR|VULKAN)\\] /")) continue;
		++logged;
		EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
	}
	EXPECT_GT(logged, 4u) << "more lines than the histories keep";
}

// A data root whose cache and logs folders are links to a folder outside it: the client runs and
// ends as usual, writes nothing there (a watch on the folder sees no change), and says why once
// for each folder.
TEST_F(X11Client, CacheAndLogsThatLeadOutOfTheDataRootTakeNothing) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	const std::string outside = root.file("outside");
	std::filesystem::create_directories(outside + "/vulkan");
	root.put("outside/output.txt", "kept");
	root.put("outside/crash.txt", "kept");
	std::filesystem::remove_all(root.file("data/logs"));
	std::filesystem::create_directory_symlink(outside, root.file("data/logs"));
	std::filesystem::create_directory_symlink(outside, root.file("data/cache"));
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0);
	for (const std::string& folder : {outside, outside + "/vulkan"})
		ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_CLOSE_WRITE), 0);

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("STARTING SCENE TRANSITION: 1: Start")) << output();
	sendClose(*window);
	ASSERT_EQ(waitForExit(), 0) << output();
	const auto text = output();
	EXPECT_NE(text.find("Natural termination!"), std::string::npos) << text;

	char events[4096];
	const auto seen = ::read(watch, events, sizeof events);
	::close(watch);
	EXPECT_LT(seen, 0) << "something changed outside the data root";
	EXPECT_EQ(zy::test::TemporaryFolder::get(outside + "/output.txt"), "kept");
	EXPECT_EQ(zy::test::TemporaryFolder::get(outside + "/crash.txt"), "kept");
	EXPECT_TRUE(std::filesystem::is_empty(outside + "/vulkan"));
	EXPECT_EQ(count(text, "Nothing is written in ./data/logs/: a symbolic link leads it outside the data root"), 1u) << text;
	EXPECT_EQ(count(text, "Nothing is written in ./data/cache/vulkan/: a symbolic link leads it outside the data root"), 1u) << text;
	EXPECT_EQ(text.find("Segfault detected"), std::string::npos) << text;
}

TEST_F(X11Client, AFatalSignalLeavesTheTranscriptInCrashLog) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("STARTING SCENE TRANSITION: 1: Start")) << output();
	::kill(pid, SIGSEGV);
	EXPECT_EQ(waitForExit(), 128 + SIGSEGV) << output();
	const auto crash = zy::test::TemporaryFolder::get(root.file("data/logs/crash.txt"));
	EXPECT_NE(crash.find("STARTING SCENE TRANSITION: 1: Start"), std::string::npos) << crash;
	EXPECT_NE(crash.find("[ERROR] [client/handlers]: Segfault detected\n"), std::string::npos) << crash;
}

// Twenty scene changes asked for by a script, to the same scene and to another, each on the
// third frame of the scene before: scenes with the deferred main view and scenes without one.
TEST_F(X11Client, ChangesScenesTwentyTimesAndShowsTheLastOne) {
	litAndPlainScenes();
	root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 3 then hooks.call("test:Next", {}) end
end)
)");
	// Lit, Lit, Plain, Plain, Lit, ... ending on Plain.
	root.put("data/scripts/main.lua", R"(local targets = {"Lit", "Plain", "Plain", "Lit"}
local changes = 0
hooks.add("test:Next", function()
	if changes >= 20 then return end
	changes = changes + 1
	local target = changes == 20 and "Plain" or targets[(changes - 1) % #targets + 1]
	hooks.call("game:Scene.Load", { scene = target })
	if changes == 20 then io.print("Every scene change asked for") end
end)
)");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Every scene change asked for")) << output();

	// The last scene has no deferred view: its clear colour fills the window.
	const std::array<int, 3> green{0, 255, 0};
	const zy::Image image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 80, 60) == green; });
	EXPECT_EQ(rgbAt(image, 80, 60), green) << output();

	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
	EXPECT_EQ(count(text, "FINISHED SCENE TRANSITION"), 21u) << text;
}

// Without an X display the client makes no window and hands none to the renderer: the engine
// runs headless, says so once, and ends when its script asks it to.
TEST_F(X11Client, WithoutAnXDisplayTheEngineRunsHeadless) {
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::copy_file(std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data/scripts/json.lua", root.file("data/scripts/json.lua"));
	configure(R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "assets": ["quitter.json"], "metadata": {}})");
	root.put("data/scenes/start/quitter.json", R"({"name": "Quitter", "assets": ["/quitter.lua"], "metadata": {}})");
	root.put("data/scripts/main.lua", "");
	root.put("data/scripts/quitter.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 10 then hooks.call("system:Quit", { message = "Ten frames without a window" }) end
end)
)");
	// No display named (nor a sound device).
	start({}, {{"DISPLAY", ""}, {"ALSOFT_DRIVERS", "null"}});
	ASSERT_EQ(waitForExit(), 0) << output();
	const auto text = output();
	EXPECT_NE(text.find("Ten frames without a window"), std::string::npos) << text;
	EXPECT_NE(text.find("Natural termination!"), std::string::npos) << text;
	EXPECT_EQ(count(text, "[WARNING]"), 1u) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

// Ray tracing asked for on a device that cannot trace rays (lavapipe): one ERROR, and the scene's
// deferred view lit by the raster variant of the lighting shader.
TEST_F(X11Client, RayTracingOnADeviceWithoutItRunsWithRasterLighting) {
	litAndPlainScenes();
	root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames lit") end
end)
)");
	start({"--engine.ext.vulkan.pipelines.rt=true"}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames lit")) << output();
	closeAndExpectNaturalEnd(*window);

	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
	EXPECT_NE(text.find("[ERROR] [engine/src/ext/vulkan/vulkan:"), std::string::npos) << text;
	EXPECT_NE(text.find("comp/vxgi.comp.spv"), std::string::npos) << text;
	EXPECT_EQ(text.find("rt.vxgi.comp.spv"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}

TEST_F(X11Client, AWindowDestroyedByAnotherProgramEndsTheRunCleanly) {
	configure(R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"vulkan": {"validation": {"enabled": true}}}}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	root.put("data/scripts/main.lua", "");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("FINISHED SCENE TRANSITION")) << output();
	XDestroyWindow(observer, *window);
	XSync(observer, False);

	ASSERT_EQ(waitForExit(), 0) << output();
	const auto text = output();
	EXPECT_NE(text.find("Natural termination!"), std::string::npos) << text;
	std::size_t said = 0;
	for (auto at = text.find("destroyed by another program"); at != std::string::npos; at = text.find("destroyed by another program", at + 1)) ++said;
	EXPECT_EQ(said, 1u) << text;
	EXPECT_EQ(text.find("BadWindow"), std::string::npos) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}

// The output log is written as the run goes: a run that is killed, or that crashes before its
// first frame, leaves what it logged.
TEST_F(X11Client, AKilledRunLeavesItsOutputLog) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	start();
	ASSERT_TRUE(findWindow(true)) << output();
	ASSERT_TRUE(printed("FINISHED SCENE TRANSITION")) << output();
	// A frame or two later the change's lines are on disk.
	std::string log;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while ((log = outputLog()).find("FINISHED SCENE TRANSITION: -1: Start") == std::string::npos && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(50ms);
	::kill(pid, SIGKILL);
	EXPECT_EQ(waitForExit(), 128 + SIGKILL);
	log = outputLog();
	EXPECT_EQ(log.rfind("\n", 0), 0u) << "the log starts with an empty line";
	for (const char* line : {"]: EXT took ", "]: STARTING SCENE TRANSITION: 1: Start\n", "]: FINISHED SCENE TRANSITION: -1: Start\n"})
		EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

// Each line reaches the output log as it is logged: a run killed while its start-up script
// stalls, before any frame, leaves every line it logged so far.
TEST_F(X11Client, AKillDuringStartUpLeavesEveryLineLoggedSoFar) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	root.put("data/scripts/main.lua", "local ffi = require('ffi')\nffi.cdef('unsigned int sleep(unsigned int);')\n"
		"io.print('Start-up stalls')\nffi.C.sleep(600)\n");
	start({"--engine.scenes.start=\"Start\""});
	ASSERT_TRUE(printed("Start-up stalls")) << output();
	::kill(pid, SIGKILL);
	EXPECT_EQ(waitForExit(), 128 + SIGKILL);
	const auto log = outputLog();
	std::istringstream printedLines(output());
	std::size_t logged = 0;
	for (std::string line; std::getline(printedLines, line);) {
		if (!line.starts_with("[") || line.find("] [") == std::string::npos) continue;
		++logged;
		EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\nmissing from\n" << log;
	}
	EXPECT_GE(logged, 2u) << output();
	EXPECT_NE(log.find("]: New config: "), std::string::npos) << log;
}

TEST_F(X11Client, ACrashAtStartUpLeavesItsOutputLog) {
	configure(R"({"window": {"size": [160, 120], "visible": true}, "engine": {"scenes": {"start": "Start"}}})");
	std::filesystem::create_directories(root.file("data/scripts"));
	root.put("data/scripts/main.lua", "local ffi = require('ffi')\nffi.cdef('int raise(int signal);')\nffi.C.raise(11)\n");
	start({"--engine.scenes.start=\"Start\""});
	EXPECT_EQ(waitForExit(), 128 + SIGSEGV) << output();
	const auto log = outputLog();
	EXPECT_NE(log.find("]: New config: "), std::string::npos) << log;
	EXPECT_NE(log.find("Segfault detected\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("Terminated after "), std::string::npos) << log;
}

// The sample data root as shipped: the start scene's two cubes, the red one left of the middle,
// the green one right of it, lit by the model's lamp (a light entity with its settings) and the
// scene's ambient light on top of their emissive colours: base x light + emissive, the red and
// green channels full; the sky above the horizon between them; the swing slides to and fro
// above them; no validation message, no ERROR.
TEST_F(X11Client, ShowsTheSampleCubesLitByTheirLampUnderTheSky) {
	test::copySample(root.file("data"));
	auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
	config["window"]["size"] = {320, 240};
	config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
	configure(config.dump());
	// A script entity that reports the lamp's light settings once the model's entities exist, and
	// where the swing's square rests when slid out (world (-0.5, 0.6, 0.5)) on the window, through
	// the camera the graphs are drawn with.
	root.put("data/scripts/probe.lua", R"(ent:bind('tick', function(self)
	if not swingReported and entities.currentScene():findByName('Swing') then
		local camera = entities.controller():getComponent('Camera')
		camera:update(true)
		local m = camera:getProjection() * camera:getView()
		local p = {-0.5, 0.6, 0.5, 1}
		local clip = {}
		for row = 0, 3 do clip[row + 1] = m:m(row) * p[1] + m:m(4 + row) * p[2] + m:m(8 + row) * p[3] + m:m(12 + row) * p[4] end
		io.print(string.format('Swing path at %d %d', math.floor((clip[1] / clip[4] + 1) * 160), math.floor((clip[2] / clip[4] + 1) * 120)))
		swingReported = true
	end
	if reported then return end
	local cubes = entities.currentScene():findByName('Cubes')
	local lamp = cubes and cubes:findByName('Lamp')
	if not lamp then return end
	local light = lamp:getComponent('Metadata').light
	if not light then return end
	io.print(string.format('Lamp light: power %g, range %g', light.power, light.radius[2]))
	reported = true
end))");
	root.put("data/scenes/start/probe.json", R"({"name": "Probe", "assets": ["/probe.lua"], "metadata": {}})");
	// The probes are placed for the identity camera of a plain controller: the sample's walking
	// player (which also starts the region) looks from its own eye.
	root.put("data/scenes/start/player.json", R"({"name": "Player", "transform": {"position": [0, 1.7, 0]}, "metadata": {}})");
	auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
	scene["assets"].push_back("probe.json");
	root.put("data/scenes/start/scene.json", scene.dump());

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	const auto shot = root.file("window.png");
	zy::Image image;
	struct Probe {
		std::uint32_t x, y;
		std::array<int, 3> colour;
	};
	const std::array<Probe, 3> probes{{{80, 120, {255, 84, 86}}, {240, 120, {83, 255, 171}}, {160, 160, {70, 119, 199}}}};
	const auto matches = [&](const Probe& probe) {
		const auto& pixels = image.getPixels();
		const std::size_t at = (std::size_t{probe.y} * 320 + probe.x) * image.getChannels();
		if (pixels.size() < at + 3) return false;
		for (std::size_t c = 0; c < 3; ++c)
			if (std::abs(int(pixels[at + c]) - probe.colour[c]) > 1) return false;
		return true;
	};
	bool shown = false;
	const auto deadline = std::chrono::steady_clock::now() + patience;
	while (!shown && !exited() && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(100ms);
		if (!test::screenshot(observer, *window, shot) || !image.open(shot)) continue;
		shown = std::all_of(probes.begin(), probes.end(), matches);
	}
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
	for (const auto& probe : probes) {
		const auto& pixels = image.getPixels();
		const std::size_t at = (std::size_t{probe.y} * 320 + probe.x) * image.getChannels();
		if (pixels.size() >= at + 3) {
			EXPECT_TRUE(matches(probe)) << probe.x << ", " << probe.y << ": " << int(pixels[at]) << " " << int(pixels[at + 1]) << " " << int(pixels[at + 2]);
		}
	}
	EXPECT_TRUE(shown) << output();
	EXPECT_TRUE(printed("Lamp light: power 2, range 10")) << output();

	// The swing slides to and fro above the cubes: once a pixel of its path shows it (it may still
	// be loading), the sky behind it shows there within 3 s: high above the horizon, which the
	// identity camera shows at the bottom of the window.
	ASSERT_TRUE(printed("Swing path at ")) << output();
	const std::string said = output().substr(output().find("Swing path at ") + 14);
	Probe path{0, 0, {51, 102, 255}};
	ASSERT_EQ(std::sscanf(said.c_str(), "%u %u", &path.x, &path.y), 2) << said;
	ASSERT_TRUE(path.x < 320 && path.y < 240) << path.x << ", " << path.y;
	Probe behind = path;
	behind.colour = {64, 115, 198};
	const auto seen = [&](const Probe& probe, std::chrono::steady_clock::duration within) {
		const auto until = std::chrono::steady_clock::now() + within;
		while (!exited() && std::chrono::steady_clock::now() < until)
			if (test::screenshot(observer, *window, shot) && image.open(shot) && matches(probe)) return true;
		return false;
	};
	const bool glowing = seen(path, patience);
	const bool dark = glowing && seen(behind, 3s);
	EXPECT_TRUE(glowing) << "the swing at " << path.x << ", " << path.y;
	EXPECT_TRUE(dark) << "the sky behind the swing at " << path.x << ", " << path.y;

	closeAndExpectNaturalEnd(*window);
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
	EXPECT_EQ(output().find("[ERROR]"), std::string::npos) << output();
}

namespace {
	// A root for the deferred view: the engine's shaders, the json module, an empty main script, a
	// 160 x 120 window starting on "Start" with validation on and the features the graph passes
	// need (and `features`, more of them in JSON), and a sky box of six plain faces (front, back,
	// up, down, right, left).
	void deferredRoot(const zy::test::TemporaryFolder& root, const std::array<std::array<std::uint8_t, 3>, 6>& sky, const std::string& features = "") {
		const std::filesystem::path data = std::filesystem::path(ZY_TEST_SOURCE_DIR) / "data";
		std::filesystem::copy(data / "shaders", root.file("data/shaders"), std::filesystem::copy_options::recursive);
		std::filesystem::create_directories(root.file("data/scripts"));
		std::filesystem::copy_file(data / "scripts/json.lua", root.file("data/scripts/json.lua"));
		root.put("data/scripts/main.lua", "");
		root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
			"engine": {"scenes": {"start": "Start", "textures": {"max": {"2D": 4, "cube": 2, "3D": 11}}, "vxgi": {"cascades": 1}},
				"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}, "formats": {"color": "B8G8R8A8_UNORM"},
					"versions": {"1.0": {"features": ["geometryShader", "multiDrawIndirect", "drawIndirectFirstInstance")" + features + R"(]},
						"1.2": {"featureChain": ["bufferDeviceAddress"]}}}}}})");
		const std::array<const char*, 6> faces{"front", "back", "up", "down", "right", "left"};
		std::filesystem::create_directories(root.file("data/textures/skybox"));
		for (std::size_t i = 0; i < faces.size(); ++i) {
			zy::Image face;
			zy::Image::container_t pixels;
			for (int t = 0; t < 16; ++t) pixels.insert(pixels.end(), {sky[i][0], sky[i][1], sky[i][2], 255});
			face.loadFromBuffer(pixels, {4, 4}, 8, 4);
			ASSERT_TRUE(face.save(root.file(std::string("data/textures/skybox/") + faces[i] + ".png")));
		}
	}

	// A grey floor of 16 x 12 at y 0 (x -8..8, z -8..4), facing up, and a cube standing on it.
	gltftest::Model groundAndCube() {
		auto m = gltftest::cubes({{2.0f, {0.2f, 0.4f, 0.8f, 1}, {0, 0, 0}}}, false);
		const int positions = m.floats({-8, 0, -8, 8, 0, -8, 8, 0, 4, -8, 0, 4}, "VEC3", 3);
		m.doc["accessors"][positions]["min"] = {-8, 0, -8};
		m.doc["accessors"][positions]["max"] = {8, 0, 4};
		const int normals = m.floats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
		const int uvs = m.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
		const int indices = m.values<std::uint16_t>({0, 2, 1, 0, 3, 2}, gltftest::USHORT, "SCALAR", 1);
		const int material = m.add("materials", {{"name", "Ground"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.8, 0.8, 1}}}}});
		const int mesh = m.add("meshes", {{"name", "Ground"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals},
			{"TEXCOORD_0", uvs}}}, {"indices", indices}, {"material", material}}})}});
		const int node = m.add("nodes", {{"name", "Ground"}, {"mesh", mesh}});
		m.doc["scenes"][0]["nodes"].push_back(node);
		return m;
	}

	// A floor of 4 x 4 m (y 0) and a cube of 1 m floating 0.25 above its middle, made a graph file
	// "models/room/graph.json" under the data root whose metadata asks for a 32 x 32 bake. Each has
	// lightmap coordinates (st) of its own: the floor's span it in x and z (layer 0), the cube's
	// six faces lie in a 3 x 2 grid (layer 1).
	void writeRoomGraph(const zy::test::TemporaryFolder& root) {
		gltftest::Model m;
		const int floorPositions = m.floats({-2, 0, -2, 2, 0, -2, 2, 0, 2, -2, 0, 2}, "VEC3", 3);
		m.doc["accessors"][floorPositions]["min"] = {-2, 0, -2};
		m.doc["accessors"][floorPositions]["max"] = {2, 0, 2};
		const int floorNormals = m.floats({0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
		const int floorUvs = m.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
		const int floorIndices = m.values<std::uint32_t>({0, 2, 1, 0, 3, 2}, gltftest::UINT, "SCALAR", 1);
		m.add("materials", {{"name", "Floor"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}});
		m.add("materials", {{"name", "Cube"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1}}}}});
		m.add("meshes", {{"name", "Floor"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", floorPositions}, {"NORMAL", floorNormals},
			{"TEXCOORD_0", floorUvs}}}, {"indices", floorIndices}, {"material", 0}}})}});
		std::vector<float> positions, normals, uvs;
		std::vector<std::uint32_t> corners;
		for (int axis = 0; axis < 3; ++axis)
			for (float side : {-1.0f, 1.0f}) {
				const int u = (axis + 1) % 3, v = (axis + 2) % 3;
				const auto first = static_cast<std::uint32_t>(positions.size() / 3);
				for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
					float p[3], n[3] = {0, 0, 0};
					p[axis] = 0.5f * side;
					p[u] = 0.5f * a;
					p[v] = 0.5f * b;
					n[axis] = side;
					positions.insert(positions.end(), p, p + 3);
					normals.insert(normals.end(), n, n + 3);
					uvs.insert(uvs.end(), {(a + 1) / 2, (b + 1) / 2});
				}
				const std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3}, flipped[6] = {0, 2, 1, 0, 3, 2};
				for (auto k : side > 0 ? quad : flipped) corners.push_back(first + k);
			}
		const int cubePositions = m.floats(positions, "VEC3", 3);
		m.doc["accessors"][cubePositions]["min"] = {-0.5, -0.5, -0.5};
		m.doc["accessors"][cubePositions]["max"] = {0.5, 0.5, 0.5};
		const int cubeNormals = m.floats(normals, "VEC3", 3);
		const int cubeUvs = m.floats(uvs, "VEC2", 2);
		const int cubeIndices = m.values<std::uint32_t>(corners, gltftest::UINT, "SCALAR", 1);
		m.add("meshes", {{"name", "Cube"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", cubePositions}, {"NORMAL", cubeNormals},
			{"TEXCOORD_0", cubeUvs}}}, {"indices", cubeIndices}, {"material", 1}}})}});
		m.add("nodes", {{"name", "Floor"}, {"mesh", 0}});
		m.add("nodes", {{"name", "Cube"}, {"mesh", 1}, {"translation", {0.0f, 0.75f, 0.0f}}});
		m.add("scenes", {{"nodes", {0, 1}}});
		m.doc["scene"] = 0;

		const std::string savedRoot = zy::io::root;
		zy::io::root = root.file("data/");
		std::filesystem::create_directories(root.file("data/models"));
		const std::string source = m.write(root, "data/models/room", false);
		pod::Graph graph;
		pod::Graph::Storage storage;
		ASSERT_TRUE(ext::gltf::import(source, zy::Serializer(gltftest::json::object()), graph, storage));
		for (const auto& name : graph.meshes) {
			auto& mesh = storage.meshes[name];
			mesh.updateDescriptor();
			const zy::Mesh::Attribute *position = nullptr, *normal = nullptr, *st = nullptr;
			for (const auto& attribute : mesh.vertex.attributes) {
				if (attribute.descriptor.name == "position") position = &attribute;
				else if (attribute.descriptor.name == "normal") normal = &attribute;
				else if (attribute.descriptor.name == "st") st = &attribute;
			}
			ASSERT_TRUE(position && normal && st) << name;
			const bool cube = name.find("Cube") != std::string::npos;
			for (std::uint64_t i = 0; i < mesh.vertex.count; ++i) {
				const auto* p = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(position->pointer) + i * position->stride);
				const auto* n = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(normal->pointer) + i * normal->stride);
				auto* out = reinterpret_cast<float*>(static_cast<std::uint8_t*>(st->pointer) + i * st->stride);
				if (!cube) {
					out[0] = (p[0] + 2) / 4;
					out[1] = (p[2] + 2) / 4;
					continue;
				}
				// The face by its normal, the corner by the two other axes; a texel's margin round each cell.
				int axis = 0;
				for (int k = 1; k < 3; ++k)
					if (std::abs(n[k]) > std::abs(n[axis])) axis = k;
				const int face = axis * 2 + (n[axis] > 0 ? 1 : 0);
				const float a = p[(axis + 1) % 3] + 0.5f, b = p[(axis + 2) % 3] + 0.5f;
				out[0] = (float(face % 3) + 0.1f + 0.8f * a) / 3;
				out[1] = (float(face / 3) + 0.1f + 0.8f * b) / 2;
			}
		}
		for (const auto& name : graph.primitives)
			for (auto& primitive : storage.primitives[name]) {
				const std::uint32_t layer = name.find("Cube") != std::string::npos ? 1 : 0;
				primitive.instance.auxID = layer;
				primitive.drawCommand.auxID = layer;
			}
		graph.metadata["baking"] = gltftest::json{{"enabled", true}, {"resolution", 32}};
		const std::string written = zy::graph::save(graph, root.file("data/models/room.gltf"), storage);
		zy::io::root = savedRoot;
		ASSERT_EQ(std::filesystem::path(written).lexically_normal(), std::filesystem::path(root.file("data/models/room/graph.json")).lexically_normal());
	}
}

// A scene of the test's own: a floor and a cube read from glTF, a point light above the floor, a
// sky box of six colours and a script that places the player's camera (looking down at the floor
// at 45 degrees through an orthographic projection). F11 pressed through the X server writes a
// screenshot named by the local time, whose pixels are the window's: the sky above the floor's far
// edge in its face's colour, the floor under the light brighter than the floor far from it.
TEST_F(X11Client, F11WritesTheWindowsPictureOfTheLitSceneUnderItsSky) {
	const std::array<std::array<std::uint8_t, 3>, 6> colours{{{90, 160, 230}, {230, 160, 90}, {160, 230, 90}, {90, 90, 90}, {230, 90, 160}, {160, 90, 230}}};
	ASSERT_NO_FATAL_FAILURE(deferredRoot(root, colours));
	std::filesystem::create_directories(root.file("data/models/ground"));
	groundAndCube().write(root, "data/models/ground/ground", false);

	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
		"assets": ["player.json", "ground.json", "lamp.json", "director.json"], "metadata": {}})");
	root.put("data/scenes/start/ground.json", R"({"name": "Ground", "assets": ["/ground/ground.gltf"], "metadata": {}})");
	root.put("data/scenes/start/lamp.json", R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [0, 1, 0]},
		"metadata": {"light": {"power": 2, "color": [1, 1, 1]}}})");
	writeDirector(root);

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Camera placed")) << output();

	// The sky above the floor's far edge, the floor under the light and the floor far from it.
	struct Point {
		std::uint32_t x, y;
	};
	const Point sky{80, 4}, near{80, 60}, far{80, 23};
	const auto lit = [&](const zy::Image& image) {
		const auto skyColour = rgbAt(image, sky.x, sky.y);
		return std::abs(skyColour[0] - colours[0][0]) <= 1 && std::abs(skyColour[2] - colours[0][2]) <= 1 && rgbAt(image, near.x, near.y)[0] > 100;
	};
	zy::Image shown = shot(*window, lit);
	ASSERT_TRUE(lit(shown)) << output();

	XSetInputFocus(observer, *window, RevertToParent, CurrentTime);
	XSync(observer, False);
	std::this_thread::sleep_for(200ms);
	const KeyCode f11 = XKeysymToKeycode(observer, XK_F11);
	XTestFakeKeyEvent(observer, f11, True, CurrentTime);
	XSync(observer, False);
	ASSERT_TRUE(printed("Screenshot saved to")) << output();
	XTestFakeKeyEvent(observer, f11, False, CurrentTime);
	XSync(observer, False);

	// One file, named by the local time to the second.
	std::vector<std::filesystem::path> written;
	for (const auto& entry : std::filesystem::directory_iterator(root.file("data/screenshots"))) written.push_back(entry.path());
	ASSERT_EQ(written.size(), 1u);
	const std::string name = written[0].filename().string();
	EXPECT_TRUE(zy::string::matched(name, R"(/^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.png$/)")) << name;
	std::tm when{};
	std::istringstream(name) >> std::get_time(&when, "%Y-%m-%d_%H-%M-%S");
	when.tm_isdst = -1;
	EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&when))), 120.0) << name;

	zy::Image saved;
	ASSERT_TRUE(saved.open(written[0].string()));
	EXPECT_EQ(saved.getDimensions(), (zy::Image::vec2_t{160, 120}));
	for (const auto& point : {sky, near, far}) {
		const auto a = rgbAt(saved, point.x, point.y), b = rgbAt(shown, point.x, point.y);
		for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1) << point.x << ", " << point.y << " channel " << c;
	}
	const auto skyColour = rgbAt(saved, sky.x, sky.y);
	for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(skyColour[c], colours[0][c], 1) << "the front face, channel " << c;
	const auto nearColour = rgbAt(saved, near.x, near.y), farColour = rgbAt(saved, far.x, far.y);
	EXPECT_GT(nearColour[0], farColour[0] + 50);
	EXPECT_GT(farColour[0], 0) << "the far floor is lit a little";

	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(count(text, "Screenshot saved to"), 1u) << text;
}

// A creature whose texture-coordinate and weight files are a sparse file of two terabytes (such
// files once took the client's memory until the kernel killed it): each read is refused by its
// size, the file named once in an ERROR with the bound, nothing is read, the model keeps its
// three vertices, the frames go on and the run ends cleanly.
TEST_F(X11Client, ACreatureWhoseBufferFilesAreTerabytesLongIsRefusedAndTheFramesGoOn) {
	ASSERT_NO_FATAL_FAILURE(
		creatureScene(R"({"ib_buffer": "ib.buf", "pos_buffer": "pos.buf", "texcoord_buffer": "huge.buf", "weight_buffer": "huge.buf", "albedo_path": "skin.png"})"));
	const std::uint32_t corners[] = {0, 1, 2};
	root.put("data/scenes/lit/ib.buf", std::string(reinterpret_cast<const char*>(corners), sizeof corners));
	const float positions[30] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0};
	root.put("data/scenes/lit/pos.buf", std::string(reinterpret_cast<const char*>(positions), sizeof positions));
	std::filesystem::resize_file(root.put("data/scenes/lit/huge.buf", ""), std::uintmax_t{2} << 40);
	ASSERT_NO_FATAL_FAILURE(creatureRun());

	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
	EXPECT_EQ(count(text, "huge.buf: its 2199023255552 bytes are more than the 268435456 a file read whole may take (engine.limits \"decompressed size\")"), 1u)
		<< "one file, said once\n" << text;
	// The model's own shaders may leave a vertex output unread (a performance note, said at DEBUG);
	// no validation error (counted above) or warning.
	EXPECT_EQ(text.find("Validation Error"), std::string::npos) << text;
	EXPECT_EQ(text.find("[WARNING] [engine/src/ext/vulkan/utilities:debugCallback"), std::string::npos) << text;
}

// A creature whose buffer files are all refused (their names lead out of the data root) has no
// vertices and no indices, so its graphic lacks buffers its shaders bind: it is not drawn, which
// one ERROR says, no set is bound with a binding unwritten, and the frames go on.
TEST_F(X11Client, ACreatureWhoseBufferFilesAreRefusedIsNotDrawnAndSaysSoOnce) {
	ASSERT_NO_FATAL_FAILURE(creatureScene(R"({"ib_buffer": "../../../ib.buf", "pos_buffer": "../../../pos.buf", "texcoord_buffer": "../../../uv.buf",
		"weight_buffer": "../../../weights.buf", "albedo_path": "skin.png"})"));
	for (const char* name : {"ib.buf", "pos.buf", "uv.buf", "weights.buf"}) root.put(name, std::string(120, '\0'));
	ASSERT_NO_FATAL_FAILURE(creatureRun());

	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
	EXPECT_EQ(count(text, "A graphic is not drawn: its main pipeline lacks what its shaders bind (./data/shaders/graph/base/frag.spv binding 6 takes 1 "
						  "storage buffers and finds 0, and 4 more bindings)"),
		1u)
		<< text;
	EXPECT_EQ(count(text, "leads outside the data root"), 4u) << text;
	// The model's own shaders may leave a vertex output unread (a performance note, said at DEBUG);
	// no validation error (counted above) or warning.
	EXPECT_EQ(text.find("Validation Error"), std::string::npos) << text;
	EXPECT_EQ(text.find("[WARNING] [engine/src/ext/vulkan/utilities:debugCallback"), std::string::npos) << text;
}

// A model whose graph tags carry a key a backtracking matcher never finishes on the graph's
// longer names, and a script asking every frame whether 40 a's and a "b" end in (a+)+: both are
// answered at once, so the model loads and is drawn (the floor under the lamp lit), the frames
// keep coming, nothing is said and the run ends cleanly.
TEST_F(X11Client, BacktrackingPatternsInATagAndAScriptLeaveTheModelLoadingAndTheFramesComing) {
	// A sky whose faces are all darker in red than the lit floor.
	const std::array<std::array<std::uint8_t, 3>, 6> colours{{{90, 160, 230}, {80, 160, 90}, {60, 230, 90}, {90, 90, 90}, {70, 90, 160}, {40, 90, 230}}};
	ASSERT_NO_FATAL_FAILURE(deferredRoot(root, colours));
	std::filesystem::create_directories(root.file("data/models/ground"));
	groundAndCube().write(root, "data/models/ground/ground", false);
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
		"assets": ["player.json", "ground.json", "lamp.json", "director.json", "matcher.json"], "metadata": {}})");
	root.put("data/scenes/start/ground.json", R"({"name": "Ground", "assets": ["/ground/ground.gltf"],
		"metadata": {"graph": {"tags": {"/(((.*)*)*)*x/": {"static": true}}}}})");
	root.put("data/scenes/start/lamp.json", R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [0, 1, 0]},
		"metadata": {"light": {"power": 2, "color": [1, 1, 1]}}})");
	root.put("data/scenes/start/matcher.json", R"({"name": "Matcher", "assets": ["/matcher.lua"], "metadata": {}})");
	root.put("data/scripts/matcher.lua", R"(local frames = 0
local text = string.rep('a', 40) .. 'b'
ent:bind("tick", function(self)
	frames = frames + 1
	if string.matched(text, '/(a+)+$/') then io.print("Matched nonsense") end
	if frames % 60 == 0 then io.print("Frames matched: " .. frames) end
end)
)");
	writeDirector(root);

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Camera placed")) << output();
	// The sky above the floor's far edge, and the floor under the light, drawn once the model loaded.
	const auto lit = [&](const zy::Image& image) {
		const auto sky = rgbAt(image, 80, 4);
		return std::abs(sky[0] - colours[0][0]) <= 1 && std::abs(sky[2] - colours[0][2]) <= 1 && rgbAt(image, 80, 60)[0] > 100;
	};
	const zy::Image shown = shot(*window, lit);
	EXPECT_TRUE(lit(shown)) << testing::PrintToString(rgbAt(shown, 80, 4)) << " " << testing::PrintToString(rgbAt(shown, 80, 60)) << output();
	const std::size_t framesBefore = count(output(), "Frames matched: ");
	ASSERT_TRUE(printed("Frames matched: " + std::to_string(60 * (framesBefore + 2)))) << output();

	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(text.find("Matched nonsense"), std::string::npos) << text;
}

namespace {
	// The scene of the shadow tests: the floor and the cube read from glTF, a white sky box, a lamp
	// 1 m above the origin casting shadows into a 256 x 256 cube map, and a script that places the
	// player's camera looking down at the floor at 45 degrees through an orthographic projection.
	void groundCubeAndShadowedLamp(zy::test::TemporaryFolder& root) {
		const std::array<std::uint8_t, 3> white{255, 255, 255};
		ASSERT_NO_FATAL_FAILURE(deferredRoot(root, {white, white, white, white, white, white}));
		std::filesystem::create_directories(root.file("data/models/ground"));
		groundAndCube().write(root, "data/models/ground/ground", false);

		root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
			"assets": ["player.json", "ground.json", "lamp.json", "director.json"], "metadata": {"light": {"ambient": [0, 0, 0]}}})");
		root.put("data/scenes/start/ground.json", R"({"name": "Ground", "assets": ["/ground/ground.gltf"], "metadata": {}})");
		root.put("data/scenes/start/lamp.json", R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [0, 1, 0]},
			"metadata": {"light": {"power": 10, "color": [1, 1, 1], "shadows": true, "resolution": 256}}})");
		writeDirector(root);
	}

	// Where the director's camera shows a floor point in the 160 x 120 window.
	std::array<std::uint32_t, 2> floorPixel(float x, float z) {
		pod::Transform<float> eye;
		eye.position = {0, 3, -3};
		eye.orientation = zy::quaternion::axisAngle(pod::Vector<float, 3>{1, 0, 0}, 0.78539816f);
		const auto view = zy::matrix::inverse(zy::transform::model(eye));
		const float vx = view[0] * x + view[8] * z + view[12], vy = view[1] * x + view[9] * z + view[13];
		return std::array<std::uint32_t, 2>{std::uint32_t((0.25f * vx + 1) * 80), std::uint32_t((-0.25f * vy + 1) * 60)};
	}
}

// The same scene with its light casting shadows (a 256 x 256 cube map): the floor behind the cube,
// seen from the light, is dark, and its mirror image across the light (as far from it, with
// nothing between) is lit.
TEST_F(X11Client, TheLampsShadowMapDarkensTheFloorBehindTheCube) {
	groundCubeAndShadowedLamp(root);
	// The cube stands at x -2.25..-1.75, z 0.25..0.75 (the model mirrored along X), y -0.25..0.25:
	// from the light 1 m above the origin its top hides the floor at (-2.6, 0.6).
	const auto dark = floorPixel(-2.6f, 0.6f), bright = floorPixel(2.6f, 0.6f);

	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Camera placed")) << output();
	const zy::Image shown = shot(*window, [&](const zy::Image& frame) {
		const auto darkColour = rgbAt(frame, dark[0], dark[1]), brightColour = rgbAt(frame, bright[0], bright[1]);
		return brightColour[0] > 60 && darkColour[0] >= 0 && darkColour[0] * 4 <= brightColour[0];
	});
	const auto darkColour = rgbAt(shown, dark[0], dark[1]), brightColour = rgbAt(shown, bright[0], bright[1]);
	EXPECT_TRUE(brightColour[0] > 60 && darkColour[0] >= 0 && darkColour[0] * 4 <= brightColour[0]) << "behind the cube " << darkColour[0] << " at " << dark[0] << ", " << dark[1] << "; its mirror image " << brightColour[0] << " at "
						  << bright[0] << ", " << bright[1] << "\n" << output();

	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
}

// Ray tracing asked for on lavapipe, which cannot trace rays: the run says so in one ERROR and
// draws, pixel for pixel, what the same scene draws without it, the lamp's shadow included.
TEST_F(X11Client, RefusedRayTracingDrawsTheSamePictureAsTheRasterPath) {
	groundCubeAndShadowedLamp(root);
	const auto dark = floorPixel(-2.6f, 0.6f), bright = floorPixel(2.6f, 0.6f);
	std::array<zy::Image, 2> pictures;
	std::array<std::string, 2> texts;
	for (std::size_t run = 0; run < 2; ++run) {
		status.reset();
		start(run == 0 ? std::vector<std::string>{} : std::vector<std::string>{"--engine.ext.vulkan.pipelines.rt=true"}, {{"ALSOFT_DRIVERS", "null"}});
		const auto window = findWindow(true);
		ASSERT_TRUE(window) << output();
		ASSERT_TRUE(printed("Camera placed")) << output();
		// Settled: the shadow is there and two pictures in a row are the same.
		const auto shot = root.file("window.png");
		zy::Image shown, before;
		bool settled = false;
		const auto deadline = std::chrono::steady_clock::now() + patience;
		while (!settled && !exited() && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(200ms);
			if (!test::screenshot(observer, *window, shot) || !shown.open(shot)) continue;
			const auto darkColour = rgbAt(shown, dark[0], dark[1]), brightColour = rgbAt(shown, bright[0], bright[1]);
			const bool shadowed = brightColour[0] > 60 && darkColour[0] >= 0 && darkColour[0] * 4 <= brightColour[0];
			settled = shadowed && !shown.getPixels().empty() && shown.getPixels() == before.getPixels();
			before = shown;
		}
		EXPECT_TRUE(settled) << "run " << run << "\n" << output();
		pictures[run] = shown;
		closeAndExpectNaturalEnd(*window);
		texts[run] = output();
	}
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) {
		pictures[0].save(std::string(keep) + ".raster.png");
		pictures[1].save(std::string(keep) + ".rt.png");
	}
	ASSERT_EQ(pictures[0].getDimensions(), pictures[1].getDimensions());
	std::size_t differing = 0;
	for (std::size_t i = 0; i < pictures[0].getPixels().size(); ++i) differing += pictures[0].getPixels()[i] != pictures[1].getPixels()[i];
	EXPECT_EQ(differing, 0u) << "channel values that differ between the raster run and the refused ray-traced run";

	EXPECT_EQ(texts[0].find("[ERROR]"), std::string::npos) << texts[0];
	EXPECT_EQ(count(texts[1], "[ERROR]"), 1u) << texts[1];
	EXPECT_NE(texts[1].find("Ray tracing is configured, but this device cannot query rays"), std::string::npos) << texts[1];
	for (const auto& text : texts) {
		EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
		EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
	}
}

// A graph whose metadata asks for a bake: a floor, a cube floating above it and a point light to
// one side casting shadows. The run bakes the floor's and the cube's light into lightmaps beside
// the graph and quits; the floor's texel under the cube, in the cube's shadow, is at most half an
// open one. Run again with the lightmaps in use and shadow maps off, the floor in the cube's
// shadow is drawn darker than by the same run without lightmaps.
// A root whose start scene holds the room graph that asks for a bake, a shadowed lamp and the
// looking-down director, under a blue sky (no red where the room is not drawn yet).
namespace {
void X11Client::bakingRoot() {
	const std::array<std::uint8_t, 3> blue{0, 0, 255};
	ASSERT_NO_FATAL_FAILURE(deferredRoot(root, {blue, blue, blue, blue, blue, blue}, R"(, "fragmentStoresAndAtomics")"));
	writeRoomGraph(root);
	if (HasFatalFailure()) return;
	root.put("data/scenes/start/room.json", R"({"name": "Room", "assets": ["/room/graph.json"], "metadata": {}})");
	root.put("data/scenes/start/lamp.json", R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [2, 3, 0]},
		"metadata": {"light": {"power": 10, "color": [1, 1, 1], "shadows": true, "resolution": 256}}})");
	writeDirector(root);
	bakingScene(R"({"ambient": [0, 0, 0]})");
}

void X11Client::bakingScene(const std::string& light) {
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"],
		"assets": ["player.json", "room.json", "lamp.json", "director.json"], "metadata": {"light": )" + light + "}}");
}
}

TEST_F(X11Client, BakesLightmapsBesideTheGraphThatTheNextRunDraws) {
	bakingRoot();
	if (HasFatalFailure()) return;
	const auto scene = [&](const std::string& light) { bakingScene(light); };

	// The bake: the client ends by itself.
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	ASSERT_EQ(waitForExit(), 0) << output();
	const auto baking = output();
	EXPECT_NE(baking.find("Finished accumulating lightmaps"), std::string::npos) << baking;
	EXPECT_NE(baking.find("Termination after lightmap baking requested."), std::string::npos) << baking;
	EXPECT_EQ(baking.find("[Validation Layer]"), std::string::npos) << baking;
	EXPECT_EQ(baking.find("[ERROR]"), std::string::npos) << baking;

	zy::Image floor, cube;
	ASSERT_TRUE(floor.open(root.file("data/models/room/lightmap.0.png"))) << baking;
	ASSERT_TRUE(cube.open(root.file("data/models/room/lightmap.1.png"))) << baking;
	if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) floor.save(std::string(keep) + ".lightmap.0.png");
	ASSERT_EQ(floor.getDimensions(), (zy::Image::vec2_t{32, 32}));
	// st (0.5, 0.5) is the floor under the cube, (0.875, 0.875) the floor at (1.5, 1.5), in the open.
	const auto under = rgbAt(floor, 16, 16), open = rgbAt(floor, 28, 28);
	EXPECT_GT(open[0], 40) << "the open floor is lit";
	EXPECT_LE(under[0] * 2, open[0]) << "under the cube " << under[0] << ", in the open " << open[0];
	EXPECT_GT(rgbAt(cube, 16, 8)[0] + rgbAt(cube, 5, 8)[0] + rgbAt(cube, 27, 8)[0] + rgbAt(cube, 5, 24)[0] + rgbAt(cube, 16, 24)[0] + rgbAt(cube, 27, 24)[0], 0)
		<< "some face of the cube is lit";

	// Where the director's camera shows a floor point in the 160 x 120 window.
	const auto pixelOf = [](float x, float z) {
		pod::Transform<float> eye;
		eye.position = {0, 3, -3};
		eye.orientation = zy::quaternion::axisAngle(pod::Vector<float, 3>{1, 0, 0}, 0.78539816f);
		const auto view = zy::matrix::inverse(zy::transform::model(eye));
		const float vx = view[0] * x + view[8] * z + view[12], vy = view[1] * x + view[9] * z + view[13];
		return std::array<std::uint32_t, 2>{std::uint32_t((0.25f * vx + 1) * 80), std::uint32_t((-0.25f * vy + 1) * 60)};
	};
	// The floor beside the cube away from the light: the cube stands between it and the light.
	const auto shaded = pixelOf(-1.3f, -0.3f);
	// With shadow maps off, only a lightmap darkens it.
	const auto drawn = [&](bool lightmaps) {
		auto document = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/models/room/graph.json")));
		document["metadata"]["lights"]["lightmap"] = true;
		root.put("data/models/room/graph.json", document.dump());
		scene(std::string(R"({"ambient": [0, 0, 0], "shadows": {"enabled": false}, "useLightmaps": )") + (lightmaps ? "true" : "false") + "}");
		status.reset();
		start({}, {{"ALSOFT_DRIVERS", "null"}});
		std::array<int, 3> colour{-1, -1, -1};
		const auto window = findWindow(true);
		EXPECT_TRUE(window) << output();
		if (!window || !printed("Camera placed")) return colour;
		const auto shot = root.file(lightmaps ? "lightmapped.png" : "plain.png");
		zy::Image shown;
		// The floor beside the light is lit once the graph is drawn.
		const auto lit = pixelOf(1.3f, -0.3f);
		const auto deadline = std::chrono::steady_clock::now() + patience;
		while (!exited() && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(100ms);
			if (!test::screenshot(observer, *window, shot) || !shown.open(shot)) continue;
			if (rgbAt(shown, lit[0], lit[1])[0] <= 40) continue;
			// A few frames more, so that nothing is still on its way.
			std::this_thread::sleep_for(500ms);
			if (test::screenshot(observer, *window, shot) && shown.open(shot)) colour = rgbAt(shown, shaded[0], shaded[1]);
			break;
		}
		closeAndExpectNaturalEnd(*window);
		const auto text = output();
		EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
		EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
		EXPECT_EQ(text.find("Finished accumulating lightmaps"), std::string::npos) << "no second bake\n" << text;
		return colour;
	};
	const auto lightmapped = drawn(true);
	const auto plain = drawn(false);
	EXPECT_GT(plain[0], 20) << "without a lightmap the dynamic light reaches the floor there";
	EXPECT_GE(lightmapped[0], 0);
	EXPECT_LE(lightmapped[0] * 2, plain[0]) << "with the lightmap " << lightmapped[0] << ", without " << plain[0] << " at " << shaded[0] << ", " << shaded[1];
}

// A configuration whose physics step could never end a frame (a step of 1e-30 s, no cap) and a
// scene with more shadowed lights than a scene takes: each is said once, frames keep coming, and
// the run ends cleanly.
TEST_F(X11Client, StepsThatCannotEndAndTooManyShadowedLightsAreRefusedWhileFramesGoOn) {
	litAndPlainScenes();
	configure(R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
			"limits": {"shadowed lights": 4},
			"ext": {"reactphysics": {"timescale": 1e-30, "max steps": 0}, "lua": {"modules": {"json": "/json.lua"}},
				"vulkan": {"validation": {"enabled": true}}}}})");
	std::string assets = R"(["director.json")";
	for (int i = 0; i < 12; ++i) {
		const std::string name = "lamp" + std::to_string(i) + ".json";
		root.put("data/scenes/lit/" + name, R"({"name": "Lamp )" + std::to_string(i) + R"(", "behaviors": ["LightBehavior"], "transform": {"position": [)" +
			std::to_string(i) + R"(, 2, 0]}, "metadata": {"light": {"power": 1, "shadows": true, "resolution": 16}}})");
		assets += ", \"" + name + "\"";
	}
	root.put("data/scenes/lit/scene.json", R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "assets": )" + assets + R"(],
		"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	root.put("data/scripts/director.lua", R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 60 then io.print("Sixty frames") end
end)
)");
	start();
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Sixty frames")) << output();
	closeAndExpectNaturalEnd(*window);
	const auto text = output();
	EXPECT_EQ(count(text, "engine.ext.reactphysics.timescale is 1e-30"), 1u) << text;
	EXPECT_EQ(count(text, "engine.ext.reactphysics.max steps is 0"), 1u) << text;
	EXPECT_EQ(count(text, "holds more shadowed lights than engine.limits.\"shadowed lights\" (4)"), 1u) << text;
	EXPECT_EQ(count(text, "[Validation Layer]"), 0u) << text;
	EXPECT_EQ(count(text, "[ERROR]"), 0u) << text;
}

// A bake triggered by a key waits for it once the lightmaps are accumulated: nothing is written
// while the key is up, and holding it writes the layers and ends the run.
TEST_F(X11Client, ABakeTriggeredByAKeyWritesOnlyOnceTheKeyIsHeld) {
	bakingRoot();
	if (HasFatalFailure()) return;
	auto document = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/models/room/graph.json")));
	document["metadata"]["baking"]["trigger"] = {{"mode", "key"}, {"value", "K"}};
	root.put("data/models/room/graph.json", document.dump());
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Finished accumulating lightmaps")) << output();
	// Frames go on after the lightmaps are accumulated; none of them may write (a slow machine
	// only makes this look shorter).
	std::this_thread::sleep_for(2s);
	EXPECT_FALSE(exited()) << output();
	EXPECT_FALSE(std::filesystem::exists(root.file("data/models/room/lightmap.0.png"))) << "written without the key\n" << output();
	focus(*window);
	press(XK_k, 3s);
	EXPECT_EQ(waitForExit(), 0) << output();
	EXPECT_TRUE(std::filesystem::exists(root.file("data/models/room/lightmap.0.png"))) << output();
	EXPECT_EQ(output().find("[Validation Layer]"), std::string::npos) << output();
}

// A scene whose voxel grid cannot be made: one ERROR names it, and the scene is drawn all the same
// (its sky box through the lighting pass, without voxel light), with no validation message and a
// clean end.
TEST_F(X11Client, ASceneAskingForABadVoxelGridSaysSoOnceAndIsStillDrawn) {
	expectVoxelGridRefused(R"({"size": 0, "extents": {"min": [-4, -4, -4], "max": [4, 4, 4]}})",
		"Voxel global illumination is off for scene Lit: the grid size 0x0x0 has no voxels");
}

// A grid within the device's 3-D limit but past its memory (ten 1024^3 images of four bytes a
// texel) is weighed before any image is made: no allocation fails, the frames keep coming.
TEST_F(X11Client, ASceneAskingForAVoxelGridPastTheDevicesMemorySaysSoOnceAndIsStillDrawn) {
	expectVoxelGridRefused(R"({"size": 1024, "extents": {"min": [-4, -4, -4], "max": [4, 4, 4]}})",
		"Voxel global illumination is off for scene Lit: the grid size 1024x1024x1024 needs");
}
