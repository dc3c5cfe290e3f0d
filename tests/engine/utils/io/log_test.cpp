#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <limits>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>

#include "support/log_capture.h"

namespace {
	// Standard output goes nowhere while it lives: a million lines need not reach the test's output.
	class QuietStandardOutput {
	public:
		QuietStandardOutput() {
			std::fflush(stdout);
			const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
			if (nowhere >= 0 && saved >= 0) ::dup2(nowhere, STDOUT_FILENO);
			if (nowhere >= 0) ::close(nowhere);
		}
		~QuietStandardOutput() {
			std::fflush(stdout);
			if (saved < 0) return;
			::dup2(saved, STDOUT_FILENO);
			::close(saved);
		}
		QuietStandardOutput(const QuietStandardOutput&) = delete;
		QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

	private:
		int saved = ::dup(STDOUT_FILENO);
	};

	// Lines, and kept entries, are what remain of the bound: the test sets its own and puts the old one back.
	class LogLines {
	public:
		explicit LogLines(std::uint64_t bound) { zy::io::logLines = bound; }
		~LogLines() { zy::io::logLines = saved; }
		LogLines(const LogLines&) = delete;
		LogLines& operator=(const LogLines&) = delete;

	private:
		std::uint64_t saved = zy::io::logLines.load();
	};
}

TEST(Log, FormatsLevelSourceFunctionLineAndMessage) {
	struct Case { std::string level, file, function; std::uint64_t line; std::string message, expected; };
	const Case cases[] = {
		{"ERROR", "engine/src/utils/io/file", "decompress", 12, "bad", "[ERROR] [engine/src/utils/io/file:decompress@12]: bad"},
		{"DEBUG", "f", "g", 0, "", "[DEBUG] [f:g@0]: "},
		{"CUSTOM", "{}", "{}", std::numeric_limits<std::uint64_t>::max(), "a {} b", "[CUSTOM] [{}:{}@18446744073709551615]: a {} b"},
		{"INFO", "f", "g", 1, "two\nlines", "[INFO] [f:g@1]: two\\x0alines"},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::io::log(c.level, c.file, c.function, c.line, c.message), c.expected);
}

TEST(Log, MacroNamesTheSourceWithoutExtension) {
	std::string line = ZY_LOG_WARNING("value {}", 42);
	EXPECT_EQ(line.rfind("[WARNING] [tests/engine/utils/io/log_test:", 0), 0u) << line;
	EXPECT_NE(line.find("@"), std::string::npos);
	EXPECT_TRUE(line.ends_with("]: value 42"));
}

// A value a line quotes is cut past quotedBytes, keeping its start and end around how much was
// left out; a UTF-8 sequence is never split, and nothing but text is cut.
TEST(Log, EveryQuotedTextIsBounded) {
	const std::size_t half = zy::io::quotedBytes / 2;
	const std::string whole(zy::io::quotedBytes, 'a');
	const std::string huge = std::string(half, 'h') + std::string(10'000'000, 'm') + std::string(half, 't');
	// A three-byte sequence across each cut: each cut moves to the sequence's start.
	const std::string wide = std::string(half - 1, 'h') + "\u20ac" + std::string(5000, 'm') + "\u20ac" + std::string(half - 2, 't');
	const struct {
		const char* what;
		std::string line, expected;
	} cases[] = {
		{"whole", ZY_LOG_INFO("a {} b", whole), "a " + whole + " b"},
		{"a long string", ZY_LOG_INFO("scene {} not found", huge),
			"scene " + std::string(half, 'h') + "...[10000000 bytes left out]..." + std::string(half, 't') + " not found"},
		{"a long view, and a number kept", ZY_LOG_INFO("{} {}", std::string_view(huge), 1234567),
			std::string(half, 'h') + "...[10000000 bytes left out]..." + std::string(half, 't') + " 1234567"},
		{"a long C string", ZY_LOG_INFO("{}", huge.c_str()), std::string(half, 'h') + "...[10000000 bytes left out]..." + std::string(half, 't')},
		{"split sequences", ZY_LOG_INFO("{}", wide),
			std::string(half - 1, 'h') + "...[5003 bytes left out]..." + "\u20ac" + std::string(half - 2, 't')},
		{"a null C string", ZY_LOG_INFO("{}", static_cast<const char*>(nullptr)), "(null)"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.line.substr(c.line.find("]: ") + 3), c.expected);
	}
	// Lines of several lines are cut line by line: a long tree stays whole, a long line does not.
	test::LogCapture capture;
	ZY_LOG_LINES("INFO", "{}\n{}", whole, huge);
	const auto messages = capture.messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0], whole);
	EXPECT_EQ(messages[1].size(), zy::io::quotedBytes + std::string("...[10000000 bytes left out]...").size());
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

// Every way into the history escapes what is no UTF-8 the same way, once: a regular expression
// from data holding "\xff" must not put that byte into the output log.
TEST(Log, BytesThatAreNoUtf8AreEscapedOnce) {
	struct Case { std::string text, expected; };
	const std::string wellFormed = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80 tab\tline end";
	const Case cases[] = {
		{wellFormed, wellFormed},
		{"pattern /\xff/", "pattern /\\xff/"},
		{"cut off \xe2\x82", "cut off \\xe2\\x82"},
		{"lone \x80 then \xc3\xa9", "lone \\x80 then \xc3\xa9"},
		{"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
		{"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
		{"past U+10FFFF \xf4\x90\x80\x80 \xf8", "past U+10FFFF \\xf4\\x90\\x80\\x80 \\xf8"},
		{"written out already \\xff", "written out already \\xff"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::io::escapeText(c.text), c.expected) << c.expected;
		EXPECT_EQ(zy::io::escapeText(c.expected), c.expected) << "escaped text stays as it is";
	}

	test::LogCapture capture;
	zy::console::clear();
	testing::internal::CaptureStdout();
	const std::string line = zy::io::log("ERROR", "f", "g", 1, "pattern /\xff/");
	zy::IoStream::pushHistory("pushed \xfe");
	zy::iostream << "stream \xfd\n";
	const std::string shown = testing::internal::GetCapturedStdout();
	EXPECT_EQ(line, "[ERROR] [f:g@1]: pattern /\\xff/");
	EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, "pushed \\xfe", "stream \\xfd"}));
	EXPECT_EQ(shown, line + "\nstream \xfd\n") << "the stream writes its own bytes as they are";
	std::lock_guard lock(zy::io::outputMutex());
	EXPECT_EQ(zy::console::log, (std::deque<std::string>{line}));
}

// Control characters from data must neither drive the terminal nor start a line of their own:
// each is written out, once, wherever the line goes. The tab stays.
TEST(Log, ControlCharactersAreEscapedOnce) {
	struct Case { std::string text, expected; };
	const Case cases[] = {
		{"escape \x1b[2J", "escape \\x1b[2J"},
		{"return\r", "return\\x0d"},
		{"line\nFAKE", "line\\x0aFAKE"},
		{std::string("zero \0 byte", 11), "zero \\x00 byte"},
		{"delete \x7f", "delete \\x7f"},
		{"bell \a", "bell \\x07"},
		{"unit \x1f space \x20", "unit \\x1f space  "},
		{"tab\tkept", "tab\tkept"},
		{"mixed \x1b\xff\xc3\xa9", "mixed \\x1b\\xff\xc3\xa9"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::io::escapeText(c.text), c.expected) << c.expected;
		EXPECT_EQ(zy::io::escapeText(c.expected), c.expected) << "escaped text stays as it is";
	}

	test::LogCapture capture;
	zy::console::clear();
	testing::internal::CaptureStdout();
	const std::string line = zy::io::log("FATAL", "f", "g", 1, "X\x1b[2J\r\nFAKE [INFO] line");
	zy::IoStream::pushHistory("pushed \x1b[0m");
	const std::string shown = testing::internal::GetCapturedStdout();
	EXPECT_EQ(line, "[FATAL] [f:g@1]: X\\x1b[2J\\x0d\\x0aFAKE [INFO] line");
	EXPECT_EQ(shown, line + "\n");
	EXPECT_EQ(capture.lines(), (std::vector<std::string>{line, "pushed \\x1b[0m"}));
	std::lock_guard lock(zy::io::outputMutex());
	EXPECT_EQ(zy::console::log, (std::deque<std::string>{line}));
}

// Text that reaches a terminal as it comes (the terminal stream, a script's print) is written out
// as the log writes it but for the line feed, which ends its line there; bytes that are no UTF-8
// pass, since a sequence may come in two pieces.
TEST(Log, TextShownAsItComesWritesOutControlCharactersButTheLineFeed) {
	struct Case { std::string text, expected; };
	const Case cases[] = {
		{"escape \x1b[2J", "escape \\x1b[2J"},
		{"return\r\nnext", "return\\x0d\nnext"},
		{std::string("zero \0 byte", 11), "zero \\x00 byte"},
		{"delete \x7f bell \a unit \x1f", "delete \\x7f bell \\x07 unit \\x1f"},
		{"\ttab kept\n", "\ttab kept\n"},
		{"half a sequence \xc3", "half a sequence \xc3"},
		{"written out already \\x1b", "written out already \\x1b"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::io::escapeControls(c.text), c.expected) << c.expected;
		EXPECT_EQ(zy::io::escapeControls(c.expected), c.expected) << "escaped text stays as it is";
	}
}

// Text of several lines, such as a script's traceback, is logged a line at a time, each line at
// the level asked for and from the same place, everywhere a log line goes or only into the history.
TEST(Log, TextOfSeveralLinesIsLoggedALineAtATime) {
	struct Case { std::string text; std::vector<std::string> lines; };
	const Case cases[] = {
		{"main.lua:1: top-level failure\nstack traceback:\n\t[C]: in function 'error'\n",
			{"main.lua:1: top-level failure", "stack traceback:", "\t[C]: in function 'error'"}},
		{"X\x1b[2J\r\nFAKE [INFO] line", {"X\\x1b[2J\\x0d", "FAKE [INFO] line"}},
		{"a\n\nb", {"a", "", "b"}},
		{"one", {"one"}},
		{"", {""}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.lines.front());
		std::vector<std::string> expected;
		for (const auto& line : c.lines) expected.push_back("[ERROR] [f:g@7]: " + line);
		std::string shown;
		for (const auto& line : expected) shown += line + "\n";

		test::LogCapture everywhere;
		zy::console::clear();
		testing::internal::CaptureStdout();
		zy::io::logEachLine("ERROR", "f", "g", 7, c.text);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), shown);
		EXPECT_EQ(everywhere.lines(), expected);
		{
			std::lock_guard lock(zy::io::outputMutex());
			EXPECT_EQ(zy::console::log, std::deque<std::string>(expected.begin(), expected.end()));
		}

		test::LogCapture history;
		zy::console::clear();
		testing::internal::CaptureStdout();
		zy::io::logEachLine("ERROR", "f", "g", 7, c.text, zy::io::LogReach::history);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
		EXPECT_EQ(history.lines(), expected);
		std::lock_guard lock(zy::io::outputMutex());
		EXPECT_TRUE(zy::console::log.empty());
	}

	test::LogCapture macro;
	testing::internal::CaptureStdout();
	ZY_LOG_LINES("WARNING", "{} of {}", "first\nsecond", 2);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(macro.messages(), (std::vector<std::string>{"first", "second of 2"}));
	const auto lines = macro.lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_TRUE(lines[0].starts_with("[WARNING] [tests/engine/utils/io/log_test:TestBody@")) << lines[0];
	EXPECT_EQ(lines[0].substr(0, lines[0].find("]: ")), lines[1].substr(0, lines[1].find("]: ")));
}

// No other thread's line comes between the lines of one text.
TEST(Log, TheLinesOfOneTextStayTogether) {
	constexpr int threads = 4, texts = 50;
	test::LogCapture capture;
	std::vector<std::thread> workers;
	{
		const QuietStandardOutput quiet;
		for (int t = 0; t < threads; ++t)
			workers.emplace_back([t] {
				for (int i = 0; i < texts; ++i) zy::io::logEachLine("INFO", "f", "g", 1, fmt::format("{} 0\n{} 1\n{} 2", t, t, t));
			});
		for (auto& worker : workers) worker.join();
	}
	const auto lines = capture.messages();
	ASSERT_EQ(lines.size(), std::size_t{threads * texts * 3});
	for (std::size_t at = 0; at < lines.size(); at += 3) {
		const std::string thread = lines[at].substr(0, lines[at].find(' '));
		EXPECT_EQ((std::vector<std::string>(lines.begin() + at, lines.begin() + at + 3)),
			(std::vector<std::string>{thread + " 0", thread + " 1", thread + " 2"}));
	}
}

// A long run logs without end: the terminal history and the console list each keep the newest
// lines up to the bound, and the console counts what it dropped.
TEST(Log, AMillionLinesLeaveEachHistoryAtItsBound) {
	const std::uint64_t bound = zy::io::logLines;
	EXPECT_EQ(bound, zy::io::defaultLogLines);
	constexpr int lines = 1'000'000;
	zy::console::clear();
	{
		const QuietStandardOutput quiet;
		for (int i = 0; i < lines; ++i) zy::io::log("INFO", "f", "g", 1, std::to_string(i));
	}
	const auto line = [](std::uint64_t i) { return "[INFO] [f:g@1]: " + std::to_string(i); };
	const auto history = zy::IoStream::getHistory();
	ASSERT_EQ(history.size(), bound);
	EXPECT_EQ(history.front(), line(lines - bound));
	EXPECT_EQ(history.back(), line(lines - 1));
	std::lock_guard lock(zy::io::outputMutex());
	ASSERT_EQ(zy::console::log.size(), bound);
	EXPECT_EQ(zy::console::log.front(), line(lines - bound));
	EXPECT_EQ(zy::console::log.back(), line(lines - 1));
	EXPECT_EQ(zy::console::dropped(), lines - bound);
}

// Lines the stream completes count as well, and a lower bound takes effect with the next line;
// entries keep their numbers across what is dropped.
TEST(Log, StreamLinesAndALowerBoundKeepTheNewest) {
	const LogLines three(3);
	const std::uint64_t start = zy::IoStream::historyEnd();
	zy::console::clear();
	testing::internal::CaptureStdout();
	zy::iostream << "a\nb\n";
	const std::string line = ZY_LOG_INFO("c");
	zy::iostream << "d\ne\n";
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(zy::IoStream::getHistory(), (zy::stl::vector<std::string>{line, "d", "e"}));
	std::uint64_t next = 0;
	EXPECT_EQ(zy::IoStream::getHistorySince(start + 3, &next), (zy::stl::vector<std::string>{"d", "e"}));
	EXPECT_EQ(next, start + 5);
	EXPECT_EQ(zy::IoStream::getHistorySince(start), zy::IoStream::getHistory()) << "what was dropped is gone";
	EXPECT_EQ(zy::console::dropped(), 0u) << "stream lines are not console lines";
}
