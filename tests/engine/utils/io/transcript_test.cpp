#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/transcript.h>

#include "support/temporary_folder.h"

namespace {
	// The history's entries from `first` on, each followed by "\n".
	std::string entriesFrom(std::size_t first) {
		std::string text;
		const auto history = zy::IoStream::getHistory();
		for (std::size_t i = first; i < history.size(); ++i) text += history[i] + "\n";
		return text;
	}
}

// The file holds the header, the whole history and every later entry in the history's own
// order, log lines and stream lines alike, however long, each on disk as soon as it is made (a
// kill loses nothing); the trailer closes it.
TEST(Transcript, HoldsTheHistoryAsItGrows) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	folder.put("output.txt", "an earlier run's transcript\n");
	ZY_LOG_INFO("before the file is opened");
	ASSERT_TRUE(zy::io::transcript::open(path, "\n"));
	EXPECT_TRUE(zy::io::transcript::isOpen());

	ZY_LOG_INFO("a log line");
	zy::iostream << "a stream line\n";
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "\n" + entriesFrom(0));
	ZY_LOG_INFO("{}", std::string(200000, 'x'));  // longer than a pipe or a page takes at once
	ZY_LOG_INFO("after the long one");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "\n" + entriesFrom(0));

	ZY_LOG_INFO("the last line");
	const auto written = "\n" + entriesFrom(0);
	zy::io::transcript::close("\nthe end\n");
	EXPECT_FALSE(zy::io::transcript::isOpen());
	ZY_LOG_INFO("after the close");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), written + "\nthe end\n");

	EXPECT_FALSE(zy::io::transcript::open(folder.file("no/such/folder/output.txt"), "\n"));
	EXPECT_FALSE(zy::io::transcript::isOpen());
}

// Lines from several threads reach the file whole and once.
TEST(Transcript, LinesOfManyThreadsArriveWholeAndOnce) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	ASSERT_TRUE(zy::io::transcript::open(path, ""));
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < 2000; ++i) ZY_LOG_DEBUG("thread {} line {} {}", t, i, std::string(static_cast<std::size_t>(i % 97), '.'));
		});
	for (auto& thread : threads) thread.join();
	zy::io::transcript::close("");
	const auto text = zy::test::TemporaryFolder::get(path);
	EXPECT_EQ(text, entriesFrom(0));
}

// A fatal signal's handler writes its own line after everything logged; nothing is written twice.
TEST(Transcript, ASignalHandlersLineFollowsEverythingLogged) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	ASSERT_TRUE(zy::io::transcript::open(path, ""));
	ZY_LOG_ERROR("the last line logged");
	const std::string last = "[ERROR] [client/handlers]: Segfault detected\n";
	zy::io::transcript::writeFromSignal(last.data(), last.size());
	const auto expected = entriesFrom(0) + last;
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), expected);
	zy::io::transcript::close("");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), expected);
}
