// Text from data in the client's log, seen from outside: control characters in a name neither
// drive the terminal nor start a line of their own, on standard output or in the output log, and
// a script's error comes with its traceback a line at a time.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/client_process.h"

namespace {
	class X11LogText : public test::ClientProcess {};

	bool aLineBeginsWith(const std::string& text, const std::string& start) {
		return text.starts_with(start) || text.find("\n" + start) != std::string::npos || text.find("\r" + start) != std::string::npos;
	}
}

// A start scene whose name clears the screen and forges an INFO line ends the run as any start
// scene that cannot be read does, with its name written out in the one FATAL line.
TEST_F(X11LogText, ControlCharactersInAStartSceneNameAreWrittenOut) {
	std::filesystem::create_directories(root.file("data/scripts"));
	root.put("data/config.json", R"({"window": {"size": [160, 120]},
		"engine": {"scenes": {"start": "X\u001b[2J\r\nFAKE [INFO] line"}, "ext": {"vulkan": {"validation": {"enabled": true}}}}})");
	root.put("data/scripts/main.lua", "");
	start();
	ASSERT_EQ(waitForExit(), 1) << output();
	for (const auto& [where, text] : {std::pair{"standard output", output()}, std::pair{"output log", outputLog()}}) {
		SCOPED_TRACE(where);
		EXPECT_EQ(count(text, "[FATAL] "), 1u) << text;
		EXPECT_NE(text.find("]: The start scene X\\x1b[2J\\x0d\\x0aFAKE [INFO] line cannot be read"), std::string::npos) << text;
		EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
		EXPECT_FALSE(aLineBeginsWith(text, "FAKE")) << text;
	}
}

// The sample's main script prints the name of every entity whose script starts: a name that
// clears the screen and breaks its line reaches standard output and the output log written out,
// its line feed ending the line. A script failing at its top level logs its traceback as lines.
TEST_F(X11LogText, ANamePrintedByTheSamplesScriptAndAScriptsTracebackAreWrittenOutLineByLine) {
	copySampleFolders({"scripts"});
	root.put("data/scripts/failing.lua", "error('top-level failure')");
	std::filesystem::create_directories(root.file("data/scenes/start"));
	root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
		"engine": {"scenes": {"start": "Start"}, "ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}}}}})");
	root.put("data/scenes/start/scene.json", R"({"name": "Start", "renderer": {"clear values": [[0, 0, 1, 1]]},
		"assets": ["crate.json", "failing.json"], "metadata": {}})");
	root.put("data/scenes/start/crate.json", R"({"name": "X\u001b[2J\r\nFAKE [INFO] line", "assets": ["/crate.lua"], "metadata": {}})");
	root.put("data/scenes/start/failing.json", R"({"name": "Failing", "assets": ["/failing.lua"], "metadata": {}})");
	start({}, {{"ALSOFT_DRIVERS", "null"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	ASSERT_TRUE(printed("FAKE [INFO] line (uid ")) << output();
	const std::array<int, 3> blue{0, 0, 255};
	const zy::Image image = shot(*window, [&](const zy::Image& frame) { return rgbAt(frame, 80, 60) == blue; });
	EXPECT_EQ(rgbAt(image, 80, 60), blue) << output();
	closeAndExpectNaturalEnd(*window);

	const std::string shown = output();
	EXPECT_NE(shown.find("\nScript started for X\\x1b[2J\\x0d\nFAKE [INFO] line (uid "), std::string::npos) << shown;
	const std::string logged = outputLog();
	EXPECT_NE(logged.find("]: Script started for X\\x1b[2J\\x0d\n[INFO] [engine/src/ext/lua/globals/text:print@"), std::string::npos) << logged;
	EXPECT_NE(logged.find("]: FAKE [INFO] line (uid "), std::string::npos) << logged;
	for (const auto& [where, text] : {std::pair{"standard output", shown}, std::pair{"output log", logged}}) {
		SCOPED_TRACE(where);
		EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
		EXPECT_EQ(text.find('\r'), std::string::npos) << text;
		EXPECT_EQ(text.find("\\x0a"), std::string::npos) << text;
		const auto failure = text.find(": top-level failure\n[ERROR] [engine/src/ext/lua/lua:runLoadedChunk@");
		ASSERT_NE(failure, std::string::npos) << text;
		EXPECT_NE(text.find("]: stack traceback:\n[ERROR] ", failure), std::string::npos) << text;
		EXPECT_EQ(text.find("[Validation Layer]"), std::string::npos) << text;
	}
}
