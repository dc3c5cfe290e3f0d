// How the host's process ends: fatal signals leave the console history in crash.txt and end the
// process with their own status, also when the thread that crashed has overflowed its stack; an
// exit() nobody planned for and the stop signals take the engine's way out; a clean exit writes
// no crash.txt.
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

TEST_F(HostHandlersDeathTest, AFatalSignalsLineEndsTheOutputLog) {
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

TEST_F(HostHandlersDeathTest, AnOrderlyExitWritesNoCrashLog) {
	EXPECT_EXIT(
		{
			zy::io::root = root.path();
			client::terminated = true;  // the natural end has run
			handlers::install();
			ZY_LOG_INFO("last words");
			std::exit(0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_FALSE(std::filesystem::exists(crash));
}

// exit() while engine threads run: the way out, with the status exit() was given; crash.txt
// only when that status says the run failed.
TEST_F(HostHandlersDeathTest, AnExitDuringTheRunTakesTheWayOutWithItsStatus) {
	for (const int status : {0, 4}) {
		SCOPED_TRACE(status);
		std::filesystem::remove(crash);
		EXPECT_EXIT(
			{
				::dup2(STDERR_FILENO, STDOUT_FILENO);
				zy::io::root = root.path();
				handlers::install();
				// Running its loop, past its start-up.
				auto& busy = zy::thread::get("Busy");
				zy::thread::queue(busy, [] {});
				zy::thread::wait(busy);
				ZY_LOG_INFO("last words");
				std::exit(status);
			},
			::testing::ExitedWithCode(status), "\\[FATAL\\] [^\n]*: Termination via std::atexit\\(\\)!");
		const auto text = zy::test::TemporaryFolder::get(crash);
		if (status == 0) {
			EXPECT_FALSE(std::filesystem::exists(crash));
		} else {
			EXPECT_NE(text.find("]: last words\n[FATAL] "), std::string::npos) << text;
			EXPECT_NE(text.find("]: Termination via std::atexit()!\n"), std::string::npos) << text;
		}
	}
}

// Ctrl+C and SIGTERM end the run through the way out with 128 + the signal, which the output log
// records; no crash.txt. A second request on the way changes nothing.
TEST_F(HostHandlersDeathTest, StopSignalsEndTheRunWithTheirOwnStatus) {
	const auto output = root.file("logs/output.txt");
	const struct {
		int signal;
		int status;
		const char* name;
	} cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EXIT(
			{
				zy::io::root = root.path();
				zy::io::transcript::open(output, "\n");
				handlers::install();
				zy::thread::queue(zy::thread::get("Busy"), [] {});
				ZY_LOG_INFO("last words");
				std::raise(c.signal);
				std::raise(c.signal);
				for (;;) ::pause();
			},
			::testing::ExitedWithCode(c.status), "");
		const auto text = zy::test::TemporaryFolder::get(output);
		EXPECT_NE(text.find(std::string("]: last words\n[FATAL] [engine/src/utils/process/leave:leave@")), std::string::npos) << text;
		EXPECT_NE(text.find(std::string("]: Stopped by ") + c.name + "\n"), std::string::npos) << text;
		EXPECT_FALSE(std::filesystem::exists(crash));
	}
}
