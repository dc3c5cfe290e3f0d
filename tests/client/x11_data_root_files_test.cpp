// The user's data root, seen from outside: files the user named like the engine's temporaries
// outlive a run, while what a killed run left in the engine's own folders is cleared at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "support/client_process.h"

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
// temporaries of a run killed while it wrote a screenshot and the pipeline cache carry the
// engine's mark and lie in its folders: those go, with one INFO line each folder.
TEST_F(X11DataRootFiles, StartRemovesOnlyTheTemporariesAKilledRunLeftInTheEnginesFolders) {
	copySampleFolders({"shaders", "textures"});
	std::filesystem::create_directories(root.file("data/scenes/start"));
	std::filesystem::create_directories(root.file("data/scripts"));
	std::filesystem::create_directories(root.file("data/screenshots"));
	std::filesystem::create_directories(root.file("data/cache/vulkan"));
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
	const std::string shot = root.put("data/screenshots/2024-12-01_10-00-00.png.zy-partial-" + dead + "-0", "half a picture");
	const std::string cache = root.put("data/cache/vulkan/cache.bin.zy-partial-" + dead + "-1", "half a cache");

	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("Thirty frames")) << output();
	closeAndExpectNaturalEnd(*window);
	if (HasFatalFailure()) return;

	EXPECT_EQ(zy::test::TemporaryFolder::get(notes), "the user's notes");
	EXPECT_EQ(zy::test::TemporaryFolder::get(save), "the user's save");
	EXPECT_FALSE(std::filesystem::exists(shot));
	EXPECT_FALSE(std::filesystem::exists(cache));
	const auto text = output();
	EXPECT_EQ(count(text, "Removed 1 temporary files that ended runs left under "), 2u) << text;
	EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
	EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
}
