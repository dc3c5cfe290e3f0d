#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/string/helpers.h>

#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace {
	using zy::io::transcript::Opened;

	// The history's entries numbered `first` and on, each followed by "\n".
	std::string entriesFrom(std::uint64_t first) {
		std::string text;
		for (const auto& entry : zy::IoStream::getHistorySince(first)) text += entry + "\n";
		return text;
	}

	// The file keeps every line, the history only the newest: while a test runs the history
	// drops nothing, so that the two can be compared.
	class Transcript : public ::testing::Test {
	protected:
		void SetUp() override { zy::io::logLines = std::uint64_t{1} << 20; }
		void TearDown() override { zy::io::logLines = bound; }

		// The number of the oldest entry kept: where a transcript opened now begins.
		static std::uint64_t firstKept() {
			std::uint64_t next = 0;
			const auto kept = zy::IoStream::getHistorySince(0, &next);
			return next - kept.size();
		}

		const std::uint64_t bound = zy::io::logLines;
	};
}

// The file holds the header, the whole history and every later entry in the history's own
// order, log lines and stream lines alike, however long, each on disk as soon as it is made (a
// kill loses nothing); the trailer closes it.
TEST_F(Transcript, HoldsTheHistoryAsItGrows) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	folder.put("output.txt", "an earlier run's transcript\n");
	ZY_LOG_INFO("before the file is opened");
	const auto first = firstKept();
	ASSERT_EQ(zy::io::transcript::open(path, "\n"), Opened::yes);
	EXPECT_TRUE(zy::io::transcript::isOpen());

	ZY_LOG_INFO("a log line");
	zy::iostream << "a stream line\n";
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "\n" + entriesFrom(first));
	ZY_LOG_INFO("{}", std::string(200000, 'x'));  // longer than a pipe or a page takes at once
	ZY_LOG_INFO("after the long one");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "\n" + entriesFrom(first));

	ZY_LOG_INFO("the last line");
	const auto written = "\n" + entriesFrom(first);
	zy::io::transcript::close("\nthe end\n");
	EXPECT_FALSE(zy::io::transcript::isOpen());
	ZY_LOG_INFO("after the close");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), written + "\nthe end\n");

	EXPECT_EQ(zy::io::transcript::open(folder.file("no/such/folder/output.txt"), "\n"), Opened::failed);
	EXPECT_FALSE(zy::io::transcript::isOpen());
}

// A file another run writes (it holds the lock) is neither emptied nor written; once that run's
// descriptor is gone, the file is this run's.
TEST_F(Transcript, AFileAnotherRunWritesIsLeftAlone) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	folder.put("output.txt", "the other run's lines\n");
	const int other = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_GE(other, 0);
	ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
	test::LogCapture log;
	EXPECT_EQ(zy::io::transcript::open(path, "\n"), Opened::taken);
	EXPECT_FALSE(zy::io::transcript::isOpen());
	ZY_LOG_INFO("a line of this run");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), "the other run's lines\n");
	EXPECT_EQ(log.lines().size(), 1u) << "no ERROR: the caller says where it writes instead";
	::close(other);
	EXPECT_EQ(zy::io::transcript::open(path, ""), Opened::yes);
	zy::io::transcript::close("");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path).find("the other run's lines"), std::string::npos);
}

// Lines from several threads reach the file whole and once.
TEST_F(Transcript, LinesOfManyThreadsArriveWholeAndOnce) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	const auto first = firstKept();
	ASSERT_EQ(zy::io::transcript::open(path, ""), Opened::yes);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([t] {
			for (int i = 0; i < 2000; ++i) ZY_LOG_DEBUG("thread {} line {} {}", t, i, std::string(static_cast<std::size_t>(i % 97), '.'));
		});
	for (auto& thread : threads) thread.join();
	zy::io::transcript::close("");
	const auto text = zy::test::TemporaryFolder::get(path);
	EXPECT_EQ(text, entriesFrom(first));
}

// A fatal signal's handler writes its own line after everything logged; nothing is written twice.
TEST_F(Transcript, ASignalHandlersLineFollowsEverythingLogged) {
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	const auto first = firstKept();
	ASSERT_EQ(zy::io::transcript::open(path, ""), Opened::yes);
	ZY_LOG_ERROR("the last line logged");
	const std::string last = "[ERROR] [client/handlers]: Segfault detected\n";
	zy::io::transcript::writeFromSignal(last.data(), last.size());
	const auto expected = entriesFrom(first) + last;
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), expected);
	zy::io::transcript::close("");
	EXPECT_EQ(zy::test::TemporaryFolder::get(path), expected);
}

// The history keeps the newest lines; the file keeps every line, each as the history took it:
// control characters and bytes that are no UTF-8 escaped, from the log and the stream alike.
TEST_F(Transcript, KeepsEveryLineEscapedWhileTheHistoryDropsTheOldest) {
	zy::io::logLines = 2;
	zy::test::TemporaryFolder folder;
	const auto path = folder.file("output.txt");
	ASSERT_EQ(zy::io::transcript::open(path, ""), Opened::yes);
	testing::internal::CaptureStdout();
	const std::string first = ZY_LOG_ERROR("Pattern /\xff(/ refused \x1b[2J\r\nFAKE \x7f");
	zy::iostream << "stream \xc3 \x7f line\n";
	const std::string last = ZY_LOG_INFO("last");
	testing::internal::GetCapturedStdout();
	zy::io::transcript::close("");
	EXPECT_TRUE(first.ends_with("]: Pattern /\\xff(/ refused \\x1b[2J\\x0d\\x0aFAKE \\x7f")) << first;
	const auto text = zy::test::TemporaryFolder::get(path);
	EXPECT_TRUE(text.ends_with(first + "\nstream \\xc3 \\x7f line\n" + last + "\n")) << text;
	for (const auto& line : zy::string::lines(text)) EXPECT_EQ(zy::io::escapeText(line), line) << "nothing in the file is raw";
	EXPECT_EQ(zy::IoStream::getHistory(), (zy::stl::vector<std::string>{"stream \\xc3 \\x7f line", last}));
}
