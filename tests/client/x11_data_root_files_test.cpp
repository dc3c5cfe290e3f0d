// The user's data root, seen from outside: files the user named like the engine's temporaries
// outlive a run, while what a killed run left goes where the run writes, never behind a link;
// and an image file of gigabytes is refused by its size before it is read, the frames going on
// without it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <nlohmann/json.hpp>

#include "support/client_process.h"
#include "support/resident_memory.h"
#include "support/sample_copy.h"

namespace {
	class X11DataRootFiles : public test::ClientProcess {
	protected:
		// Says "Thirty frames" once its scene has ticked thirty frames.
		static constexpr const char* director = R"(local frames = 0
ent:bind("tick", function()
	frames = frames + 1
	if frames == 30 then io.print("Thirty frames") end
end)
)";

		// The number of a process that has ended.
		static std::string endedProcess() {
			const pid_t child = ::fork();
			if (child == 0) ::_exit(0);
			::waitpid(child, nullptr, 0);
			return std::to_string(child);
		}

		static std::size_t count(const std::string& text, const std::string& part) {
			std::size_t found = 0;
			for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
			return found;
		}
	};
}

// Files named "<name>.tmp<digits>-<digits>" among the scenes and textures are the user's; the
// temporary a killed run left beside the pipeline cache carries the engine's mark and goes as the
// run writes the cache, while one just written and one of a running process stay. Nothing is
// swept behind a link, even one inside the root: with "screenshots" a link to nothing, F11 says
// why once, in one ERROR, however often it is pressed; made a link to the root itself, the
// pictures land there and nothing in the root is swept.
TEST_F(X11DataRootFiles, TemporariesGoOnlyWhereTheRunWritesAndNoLinkIsFollowed) {
	copySampleFolders({"shaders", "textures"});
	std::filesystem::create_directories(root.file("data/scenes/start"));
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::create_directories(root.file("data/cache/vulkan"));
	std::filesystem::create_directory_symlink("nowhere", root.file("data/screenshots"));
	root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
			"ext": {"vulkan": {"validation": {"enabled": true}}}}})");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "behaviors": ["ExtSceneBehavior"], "assets": ["director.json"],
		"renderer": {"clear values": [[0, 0, 1, 1]]}, "metadata": {}})");
	root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	root.put("data/scripts/director.lua", director);
	root.put("data/scripts/main.lua", "");
	const std::string notes = root.put("data/scenes/start/notes.tmp2024-12", "the user's notes");
	const std::string save = root.put("data/textures/save.tmp31337-1", "the user's save");
	const std::string dead = endedProcess();
	const auto left = [&](const std::string& name, const std::string& writer, bool old) {
		const auto path = root.put(name + ".zy-partial-" + writer + "-0", "half a file");
		if (old) zy::test::age(path);
		return path;
	};
	const std::string stale = left("data/cache/vulkan/cache.bin", dead, true);
	const std::string kept[] = {left("data/cache/vulkan/fresh.bin", dead, false), left("data/cache/vulkan/running.bin", "1", true),
		left("data/keep.json", dead, true), left("data/scenes/start/keep.json", dead, true)};

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames")) << output();
	focus(*window);
	// F11 acts once a second while it is held: twice or more here.
	const auto f11 = [&](bool down) {
		XTestFakeKeyEvent(observer, XKeysymToKeycode(observer, XK_F11), down, CurrentTime);
		XSync(observer, False);
	};
	f11(true);
	ASSERT_TRUE(printed("Screenshot not saved to ")) << output();
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	f11(false);
	std::filesystem::remove(root.file("data/screenshots"));
	std::filesystem::create_directory_symlink(".", root.file("data/screenshots"));
	f11(true);
	const bool saved = printed("Screenshot saved to ");
	f11(false);
	ASSERT_TRUE(saved) << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	EXPECT_EQ(zy::test::TemporaryFolder::get(notes), "the user's notes");
	EXPECT_EQ(zy::test::TemporaryFolder::get(save), "the user's save");
	EXPECT_FALSE(std::filesystem::exists(stale));
	for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
	std::size_t pictures = 0;
	for (const auto& entry : std::filesystem::directory_iterator(root.file("data"))) pictures += entry.path().extension() == ".png";
	EXPECT_GE(pictures, 1u);
	const auto text = output();
	EXPECT_GE(count(text, "Screenshot not saved to "), 2u) << text;
	EXPECT_EQ(count(text, " temporary files that ended runs left under "), 1u) << text;
	EXPECT_EQ(count(text, "Removed 1 temporary files that ended runs left under ./data/cache/vulkan/\n"), 1u) << text;
	EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
	EXPECT_EQ(count(text, "screenshots/: the symbolic link ./data/screenshots leads to nothing that exists"), 1u) << text;
	EXPECT_EQ(text.find("File exists"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}

// The sample with a sparse ground image of 4 GiB: the file is refused by its size, nothing of it
// read, in one ERROR naming it, its size and the bound, however many of the region's chunks ask
// for it; the view is drawn without it (as with any ground image that cannot be read), and the
// run holds far less than the file and ends cleanly.
TEST_F(X11DataRootFiles, TheSampleWithAGroundImageOfGibibytesDrawsWithoutIt) {
	test::copySample(root.file("data"));
	auto config = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/config.json")));
	config["window"]["size"] = {160, 120};
	config["engine"]["ext"]["vulkan"]["validation"]["enabled"] = true;
	root.put("data/config.json", config.dump());
	root.put("data/scenes/start/director.json", R"({"name": "Director", "assets": ["/director.lua"], "metadata": {}})");
	root.put("data/scripts/director.lua", director);
	auto scene = nlohmann::json::parse(zy::test::TemporaryFolder::get(root.file("data/scenes/start/scene.json")));
	scene["assets"].push_back("director.json");
	root.put("data/scenes/start/scene.json", scene.dump());
	const std::uintmax_t size = std::uintmax_t{4} << 30;
	std::filesystem::resize_file(root.file("data/textures/ground.png"), size);

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames")) << output();
	ASSERT_TRUE(printed("ground.png: its 4294967296 bytes are more than the ")) << output();
	// The sky above the horizon and the two cubes below it, as the sample shows them.
	const std::array<int, 3> sky{127, 164, 216};
	const auto image = shot(*window, [&](const zy::Image& image) { return rgbAt(image, 150, 40) == sky; });
	EXPECT_EQ(rgbAt(image, 150, 40), sky);
	EXPECT_EQ(rgbAt(image, 74, 77)[1], 255) << "the green cube";
	EXPECT_EQ(rgbAt(image, 85, 77)[0], 255) << "the red cube";
	const long held = test::residentKiB(pid);
	EXPECT_GT(held, 0);
	EXPECT_LT(held, 1536L * 1024) << "KiB held";
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	const auto text = output();
	EXPECT_EQ(count(text, "[ERROR]"), 1u) << text;
	EXPECT_EQ(count(text, "ground.png: its 4294967296 bytes are more than the 2281701376 an image file may take (engine.limits \"image size\" 16384)"), 1u)
		<< text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
