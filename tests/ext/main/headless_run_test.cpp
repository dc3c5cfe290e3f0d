#include <gtest/gtest.h>

#include "support/engine_run.h"
#include "support/log_capture.h"

namespace {
	using HeadlessRun = test::EngineRun;
}

// The whole life of the engine without a window: start-up, a scene with a few entities, a
// scene change asked for halfway through, shutdown. The sanitizers check for leaks at exit.
TEST_F(HeadlessRun, HundredTwentyFramesWithASceneChange) {
	scene("Start", R"({"name": "Start", "assets": ["player.json", "crate.json", "lamp.json"], "metadata": {}})");
	folder.put("scenes/start/player.json", R"({"name": "Player", "transform": {"position": [0, 1, 0]}})");
	folder.put("scenes/start/crate.json", R"({"name": "Crate", "transform": {"position": [2, 0, 3]}})");
	folder.put("scenes/start/lamp.json", R"({"name": "Lamp", "metadata": {"light": {"color": [1, 1, 1]}}})");
	scene("Harbor", R"({"name": "Harbor", "metadata": {}})");
	test::LogCapture run;
	start(R"({"engine": {"scenes": {"start": "Start"},
		"debug": {"garbage collection": {"enabled": true, "every": 0, "announce": true}, "framerate": {"print": true, "every": 1}},
		"threads": {"workers": 1}}})");

	int frames = 0;
	for (; frames < 120 && ext::ready; ++frames) {
		if (frames == 60) zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", "Harbor"}});
		frame();
	}
	EXPECT_EQ(frames, 120);
	stop();

	const auto log = outputLog();
	for (const char* text : {"EXT took", "STARTING SCENE TRANSITION: 1: Start", "FINISHED SCENE TRANSITION: -1: Start",
			"STARTING SCENE TRANSITION: 1: Harbor", "FINISHED SCENE TRANSITION: -1: Harbor", "System: Total Time:", "Terminated after"})
		EXPECT_NE(log.find(text), std::string::npos) << text;
	// A start-up earlier in the same process registered the console commands already.
	for (const auto& line : run.lines()) {
		if (line.find("Command already registered") != std::string::npos) continue;
		EXPECT_EQ(line.rfind("[ERROR]", 0), std::string::npos) << line;
	}
}
