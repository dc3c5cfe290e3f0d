/*
 * Checks that log lines and directly printed lines share one console deque in call order, and that
 * clearing it leaves the log history alone. Both outlive a single test, so the deque is cleared
 * first and the history is compared by size around the print.
 */
#include <gtest/gtest.h>

#include <deque>

#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>

TEST(ConsoleOutput, LogLinesAndPrintedLinesArriveInOrderUntilCleared) {
	zy::console::clear();
	zy::console::print("> help");
	testing::internal::CaptureStdout();
	std::string line = zy::io::log("WEIRD", "f", "g", 3, "multi\nline {}");
	std::string shown = testing::internal::GetCapturedStdout();
	auto historySize = zy::IoStream::getHistory().size();
	zy::console::print("");

	EXPECT_EQ(zy::console::log, (std::deque<std::string>{"> help", line, ""}));
	EXPECT_EQ(shown, line + "\n");
	// One history entry, the newline written out; printed lines never reach the history.
	EXPECT_EQ(zy::IoStream::getHistory().size(), historySize);
	EXPECT_EQ(zy::IoStream::getHistory().back(), line);

	zy::console::clear();
	EXPECT_TRUE(zy::console::log.empty());
	EXPECT_EQ(zy::IoStream::getHistory().back(), line);
}
