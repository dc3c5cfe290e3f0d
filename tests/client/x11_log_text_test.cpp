// Text from data in the client's log, seen from outside: control characters in a name neither
// drive the terminal nor start a line of their own, on standard output or in the output log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/client_process.h"

namespace {
	class X11LogText : public test::ClientProcess {};

	std::size_t occurrences(const std::string& text, const std::string& part) {
		std::size_t found = 0;
		for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
		return found;
	}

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
		EXPECT_EQ(occurrences(text, "[FATAL] "), 1u) << text;
		EXPECT_NE(text.find("]: The start scene X\\x1b[2J\\x0d\\x0aFAKE [INFO] line cannot be read"), std::string::npos) << text;
		EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
		EXPECT_FALSE(aLineBeginsWith(text, "FAKE")) << text;
	}
}
