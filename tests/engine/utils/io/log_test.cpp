#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <zy/utils/io/log.h>

#include "support/log_capture.h"

TEST(Log, FormatsLevelSourceFunctionLineAndMessage) {
	struct Case { std::string level, file, function; std::uint64_t line; std::string message, expected; };
	const Case cases[] = {
		{"ERROR", "engine/src/utils/io/file", "decompress", 12, "bad", "[ERROR] [engine/src/utils/io/file:decompress@12]: bad"},
		{"DEBUG", "f", "g", 0, "", "[DEBUG] [f:g@0]: "},
		{"CUSTOM", "{}", "{}", std::numeric_limits<std::uint64_t>::max(), "a {} b", "[CUSTOM] [{}:{}@18446744073709551615]: a {} b"},
		{"INFO", "f", "g", 1, "two\nlines", "[INFO] [f:g@1]: two\nlines"},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::io::log(c.level, c.file, c.function, c.line, c.message), c.expected);
}

TEST(Log, MacroNamesTheSourceWithoutExtension) {
	std::string line = ZY_LOG_WARNING("value {}", 42);
	EXPECT_EQ(line.rfind("[WARNING] [tests/engine/utils/io/log_test:", 0), 0u) << line;
	EXPECT_NE(line.find("@"), std::string::npos);
	EXPECT_TRUE(line.ends_with("]: value 42"));
}

TEST(Log, AssertionsLogAndHandTheVerdictBack) {
	test::LogCapture capture;
	const int* missing = nullptr;
	const int size = 3;
	EXPECT_TRUE(ZY_ASSERT(size == 3));
	EXPECT_TRUE(capture.lines().empty());
	EXPECT_FALSE(ZY_ASSERT(missing));
	EXPECT_FALSE(ZY_ASSERT_MESSAGE(size > 4, "size {} of {}", size, 4));
	EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Assert failed: missing", "Assert failed: size > 4 size 3 of 4"}));
	EXPECT_EQ(capture.lines()[0].rfind("[ERROR] [tests/engine/utils/io/log_test:TestBody@", 0), 0u) << capture.lines()[0];
}
