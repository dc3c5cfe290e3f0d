/*
 * Drives the one shared zy::iostream and compares what was shown, which lines reached the history
 * and which text is still pending. A line feed moves the pending line into the history; text that
 * is read joins the pending line too, but is not shown. The tables call restart before each case
 * because all cases use the same stream.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <support/terminal_capture.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>
#include <zy/utils/serialize/serializer.h>

using Entries = std::vector<std::string>;
using TerminalStream = zy::test::TerminalCapture;

TEST_F(TerminalStream, WritesTrackLinesIntoTheHistory) {
	struct Case {
		const char* name;
		std::vector<std::string> writes;
		Entries entries;
		std::string pending, shown;
		int flushes;
	};
	// In these cases a newline flushes only when it is the whole text written: "\n" gives one
	// flush, "x\n" none. Literals are split before "e" because a hex escape takes in every hex
	// digit after it, so "\x9fe" would be read as one number too large for a char.
	const Case cases[] = {
		{"line built over two writes", {"abc", "def\n"}, {"abcdef"}, "", "abcdef\n", 0},
		{"a lone newline flushes", {"\n"}, {""}, "", "\n", 1},
		{"a newline after text does not flush", {"x\n"}, {"x"}, "", "x\n", 0},
		{"carriage return written out, the line feed ends the line", {"x\r\n"}, {"x\\x0d"}, "", "x\\x0d\n", 0},
		{"tab shown and kept in the entry", {"\t\ta\tb\n"}, {"\t\ta\tb"}, "", "\t\ta\tb\n", 0},
		{"escape codes written out", {"\x1b[1mbold\x1b[0m\n"}, {"\\x1b[1mbold\\x1b[0m"}, "", "\\x1b[1mbold\\x1b[0m\n", 0},
		{"text written out already stays", {"\\x1b\n"}, {"\\x1b"}, "", "\\x1b\n", 0},
		{"UTF-8 kept whole", {"Gr\xc3\xbc\xc3\x9f" "e\n"}, {"Gr\xc3\xbc\xc3\x9f" "e"}, "", "Gr\xc3\xbc\xc3\x9f" "e\n", 0},
		{"UTF-8 kept whole over two writes", {"Gr\xc3", "\xbc\n"}, {"Gr\xc3\xbc"}, "", "Gr\xc3\xbc\n", 0},
		{"zero byte written out", {std::string("a\0b\n", 4)}, {"a\\x00b"}, "", "a\\x00b\n", 0},
		{"empty text changes nothing", {""}, {}, "", "", 0},
		{"unended text stays pending", {"abc"}, {}, "abc", "abc", 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		restart();
		// The return value is the text as given, not as escaped. A write may end inside a UTF-8
		// sequence: the first half, \xc3, has to pass unescaped so that \xbc can complete it in
		// the next write.
		for (const auto& text : c.writes) EXPECT_EQ(zy::iostream.writeString(text), text);
		EXPECT_EQ(newEntries(), c.entries);
		EXPECT_EQ(zy::iostream.getBuffer(), c.pending);
		EXPECT_EQ(output.str(), c.shown);
		EXPECT_EQ(output.flushes, c.flushes);
	}
}

TEST_F(TerminalStream, WriteCharFlushesOnlyNewline) {
	struct Case { char c; Entries entries; std::string pending; int flushes; };
	const Case cases[] = {{'\n', {"ab"}, "", 1}, {'\r', {}, "ab\\x0d", 0}, {'\x1b', {}, "ab\\x1b", 0}, {'\t', {}, "ab\t", 0}, {'c', {}, "abc", 0}};
	for (const auto& c : cases) {
		SCOPED_TRACE(int(c.c));
		restart();
		zy::iostream.writeString("ab");
		// Forgets flushes from the setup write, so the count below belongs to writeChar alone.
		output.flushes = 0;
		EXPECT_EQ(zy::iostream.writeChar(c.c), c.c);
		EXPECT_EQ(newEntries(), c.entries);
		EXPECT_EQ(zy::iostream.getBuffer(), c.pending);
		EXPECT_EQ(output.flushes, c.flushes);
	}
}

TEST_F(TerminalStream, OperatorsOnText) {
	// The colour objects sit between the words but add no text, neither to the shown output nor to
	// the entry.
	zy::iostream << std::string("one ") << "two " << zy::IoStream::Color()("red") << zy::IoStream::Color::Manip2{"blue"} << "three\n";
	EXPECT_EQ(newEntries(), Entries{"one two three"});
	EXPECT_EQ(output.str(), "one two three\n");
}

TEST_F(TerminalStream, DocumentsAreWrittenAsCompactJson) {
	zy::Serializer document(std::string(R"({"name": "Gr\u00fc\u00dfe", "list": [1, 2.5]})"));
	zy::iostream << document << "\n";
	EXPECT_EQ(newEntries(), Entries{"{\"list\":[1,2.5],\"name\":\"Gr\xc3\xbc\xc3\x9f" "e\"}"});
}

TEST_F(TerminalStream, NullCStringIsRefusedBeforeAnythingChanges) {
	zy::iostream << "abc";
	const char* none = nullptr;
	EXPECT_THROW(zy::iostream << none, std::logic_error);
	EXPECT_EQ(zy::iostream.getBuffer(), "abc");
	EXPECT_EQ(output.str(), "abc");
	EXPECT_TRUE(newEntries().empty());
}

TEST_F(TerminalStream, ALogLineIsAnEntryOfItsOwnAndLeavesThePendingLine) {
	zy::iostream << "abc";
	// The macro returns the finished line, so the test need not spell out its source and line
	// number. This entry comes first although "abc" was written earlier, because a stream line
	// enters the history only once it ends.
	std::string line = ZY_LOG_INFO("between");
	zy::iostream << "def\n";
	EXPECT_EQ(newEntries(), (Entries{line, "abcdef"}));
}

TEST_F(TerminalStream, ReadsTrackWhatTheyRead) {
	struct Case {
		const char* name;
		std::string input;
		bool line; // readString, else readChar
		std::string result;
		int character;
		Entries entries;
		std::string pending;
	};
	// readString drops the newline, so "hello" stays pending and makes no entry, while readChar
	// passes the newline on and completes one. A character comes back as an unsigned byte, 0xc3 as
	// 195 and not -61, which keeps it distinct from the -1 for end of input.
	const Case cases[] = {
		{"line without its newline", "hello\nworld", true, "hello", 0, {}, "hello"},
		{"line at end of input", "part", true, "part", 0, {}, "part"},
		{"nothing at end of input", "", true, "", 0, {}, ""},
		{"character", "x", false, "", 'x', {}, "x"},
		{"newline completes the pending line", "\n", false, "", '\n', {""}, ""},
		{"a UTF-8 byte is kept", "\xc3\xa9", false, "", 0xc3, {}, "\xc3"},
		{"end of input", "", false, "", -1, {}, ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		restart();
		giveInput(c.input);
		if (c.line) EXPECT_EQ(zy::iostream.readString(), c.result);
		else EXPECT_EQ(zy::iostream.readChar(), c.character);
		EXPECT_EQ(newEntries(), c.entries);
		EXPECT_EQ(zy::iostream.getBuffer(), c.pending);
		EXPECT_EQ(output.str(), "");
	}
}

TEST_F(TerminalStream, ReadsGoOnAfterEndOfInput) {
	giveInput("");
	EXPECT_EQ(zy::iostream.readChar(), -1);
	// On a standard string stream str replaces the text but leaves an earlier end-of-file flag
	// set, so the next read must get past that flag.
	input.str("again\n");
	std::string line;
	zy::iostream >> line;
	EXPECT_EQ(line, "again");
}

TEST_F(TerminalStream, FreeOperatorsPassWordsAndLines) {
	std::istringstream words("  one two");
	// Both directions take one word from words and write it to the terminal. Blanks only separate
	// words, so "  one two" comes out as "onetwo".
	words >> zy::iostream;
	zy::iostream >> words;
	EXPECT_EQ(output.str(), "onetwo");

	giveInput("typed line\nrest");
	std::ostringstream out;
	// Here the terminal is the source: one line of its input goes to out, and it also joins the
	// words still pending.
	out << zy::iostream;
	EXPECT_EQ(out.str(), "typed line");
	EXPECT_EQ(zy::iostream.getBuffer(), "onetwotyped line");
}

TEST_F(TerminalStream, PushHistoryKeepsTheTextWhole) {
	zy::iostream << "pending";
	zy::IoStream::pushHistory("two\nlines");
	// Even an empty text makes an entry. Pushed text goes past the pending line and the output,
	// which both still hold "pending" below.
	zy::IoStream::pushHistory("");
	EXPECT_EQ(newEntries(), (Entries{"two\\x0alines", ""})) << "one entry, its line feed written out";
	EXPECT_EQ(zy::iostream.getBuffer(), "pending");
	EXPECT_EQ(output.str(), "pending");
}

TEST_F(TerminalStream, ClearAndColoursLeaveTheTranscript) {
	zy::iostream << "abc";
	zy::iostream.clear(true);
	zy::iostream.setColor("red");
	EXPECT_EQ(zy::iostream.getColor(), "");
	zy::IoStream::Color color;
	// Comparing addresses shows that the colour calls return the very stream they were given, so a
	// chain of << keeps writing to it.
	EXPECT_EQ(&color(zy::iostream, "red"), &zy::iostream);
	EXPECT_EQ(&(zy::IoStream::Color::Manip1(zy::iostream) << "red"), &zy::iostream);
	EXPECT_EQ(zy::iostream.getBuffer(), "abc");
	EXPECT_TRUE(newEntries().empty());
}

// Lines from several threads through the log and the stream stay whole and, per thread, in order.
TEST_F(TerminalStream, ConcurrentLinesStayWholeAndOrdered) {
	constexpr int threads = 4, lines = 200;
	testing::internal::CaptureStdout();
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([t] {
			// Fixed source names and line number give each line the prefix that the sscanf pattern
			// below expects.
			for (int i = 0; i < lines; ++i) zy::io::log("INFO", "f", "g", 1, fmt::format("{} {}", t, i));
		});
	for (auto& w : workers) w.join();
	testing::internal::GetCapturedStdout();

	auto checkOrder = [&](const auto& list) {
		// next[t] is the number due from thread t. Threads may mix freely: "2 0", "0 0", "2 1"
		// passes, but "2 1" before "2 0" fails.
		std::vector<int> next(threads, 0);
		for (const auto& entry : list) {
			int t = -1, i = -1;
			// Entries without the pattern are skipped, but a torn or lost line still shows, since
			// its thread's count then falls short of 200.
			if (std::sscanf(entry.c_str(), "[INFO] [f:g@1]: %d %d", &t, &i) != 2 || t < 0 || t >= threads) continue;
			EXPECT_EQ(i, next[t]++) << entry;
		}
		for (int n : next) EXPECT_EQ(n, lines);
	};
	checkOrder(newEntries());
	// checkOrder walks the console list in place, without a copy, so the lock must last until it
	// returns.
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	checkOrder(zy::console::log);
}

TEST_F(TerminalStream, UnicodeTextIsTrackedWholeAndShownUpToAZero) {
	struct Case { const char* name; std::string bytes; Entries entries; std::string pending, shown; };
	// A zero byte parts the two views: the history gets the whole line as a\x00b, while the output
	// stops after "a". A lone newline does not flush on this path, unlike writeString("\n").
	const Case cases[] = {
		{"UTF-8 kept", "Gr\xc3\xbc\xc3\x9f" "e\n", {"Gr\xc3\xbc\xc3\x9f" "e"}, "", "Gr\xc3\xbc\xc3\x9f" "e\n"},
		{"shown up to the zero byte", std::string("a\0b\n", 4), {"a\\x00b"}, "", "a"},
		{"escape codes written out", "\x1b[2J\r\n", {"\\x1b[2J\\x0d"}, "", "\\x1b[2J\\x0d\n"},
		{"a lone newline is not flushed", "\n", {""}, "", "\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		restart();
		zy::String text(c.bytes);
		zy::iostream << text;
		EXPECT_EQ(newEntries(), c.entries);
		EXPECT_EQ(zy::iostream.getBuffer(), c.pending);
		EXPECT_EQ(output.str(), c.shown);
		EXPECT_EQ(output.flushes, 0);
	}

	restart();
	giveInput("\xc3\xa9t\xc3\xa9\nrest");
	zy::String read;
	zy::iostream >> read;
	EXPECT_EQ(std::string(read), "\xc3\xa9t\xc3\xa9");
	EXPECT_EQ(zy::iostream.getBuffer(), "\xc3\xa9t\xc3\xa9");
}
