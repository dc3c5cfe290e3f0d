// How the host's process ends: orderly exits leave the console history in crash.txt, and so
// do fatal signals, which end the process with their own status, also when the thread that
// crashed has overflowed its stack.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <client/ext.h>
#include <client/handlers.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/thread/thread.h>

#include "support/temporary_folder.h"

namespace {
	class HostHandlersDeathTest : public ::testing::Test {
	protected:
		zy::test::TemporaryFolder root;
		std::string crash;

		void SetUp() override {
			// Forked without a new program, so that the child writes into this fixture's folder.
			GTEST_FLAG_SET(death_test_style, "fast");
			std::filesystem::create_directory(root.file("logs"));
			crash = root.file("logs/crash.txt");
		}
	};
}

TEST_F(HostHandlersDeathTest, FatalSignalsEndWithTheirStatusAndLeaveTheHistoryInCrashLog) {
	const struct {
		int signal;
		const char* message;
	} cases[] = {{SIGSEGV, "Segfault detected"}, {SIGABRT, "Abort detected"}};
	for (const auto& c : cases) {
		std::filesystem::remove(crash);
		EXPECT_EXIT(
			{
				zy::io::root = root.path();
				handlers::install();
				ZY_LOG_INFO("last words");
				std::raise(c.signal);
			},
			::testing::KilledBySignal(c.signal), c.message);
		const auto text = zy::test::TemporaryFolder::get(crash);
		EXPECT_NE(text.find("]: last words\n[ERROR] [client/handlers]: " + std::string(c.message) + "\n"), std::string::npos) << text;
	}
}

namespace {
	volatile int neverStops = -1;

	// Recurses until the stack runs out.
	[[gnu::noinline]] int overflow(int depth) {
		volatile char frame[1024];
		frame[0] = static_cast<char>(depth);
		if (depth == neverStops) return 0;
		return overflow(depth + 1) + frame[0];
	}
}

TEST_F(HostHandlersDeathTest, AThreadThatOverflowsItsStackIsStillReported) {
	const struct {
		const char* where;
		bool engineThread;
	} cases[] = {{"main thread", false}, {"engine thread", true}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.where);
		std::filesystem::remove(crash);
		EXPECT_EXIT(
			{
				zy::io::root = root.path();
				handlers::install();
				ZY_LOG_INFO("before the overflow");
				if (c.engineThread) {
					zy::thread::queue(zy::thread::get("Overflow"), [] { overflow(0); });
					for (;;) ::pause();
				}
				overflow(0);
			},
			::testing::KilledBySignal(SIGSEGV), "Segfault detected");
		const auto text = zy::test::TemporaryFolder::get(crash);
		EXPECT_NE(text.find("]: before the overflow\n[ERROR] [client/handlers]: Segfault detected\n"), std::string::npos) << text;
	}
}

TEST_F(HostHandlersDeathTest, AFatalSignalLeavesWhatTheOutputLogHeldBack) {
	const auto output = root.file("logs/output.txt");
	EXPECT_EXIT(
		{
			zy::io::transcript::open(output, "\n");
			ZY_LOG_INFO("last words");
			handlers::install();
			std::raise(SIGSEGV);
		},
		::testing::KilledBySignal(SIGSEGV), "Segfault detected");
	const auto text = zy::test::TemporaryFolder::get(output);
	EXPECT_NE(text.find("]: last words\n[ERROR] [client/handlers]: Segfault detected\n"), std::string::npos) << text;
}

TEST_F(HostHandlersDeathTest, AnOrderlyExitWritesTheHistoryToCrashLog) {
	EXPECT_EXIT(
		{
			zy::io::root = root.path();
			client::terminated = true;  // the natural end has run: only the history is written
			handlers::install();
			ZY_LOG_INFO("last words");
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
	const auto text = zy::test::TemporaryFolder::get(crash);
	EXPECT_NE(text.find("]: last words\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("Termination via std::atexit()!"), std::string::npos);
}
