// How the host's process ends: orderly exits leave the console history in crash.txt, fatal
// signals end the process with their own status and leave nothing behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <client/ext.h>
#include <client/handlers.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>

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

TEST_F(HostHandlersDeathTest, FatalSignalsEndWithTheirStatusAndNoCrashLog) {
	const struct {
		int signal;
		const char* message;
	} cases[] = {{SIGSEGV, "Segfault detected"}, {SIGABRT, "Abort detected"}};
	for (const auto& c : cases) {
		EXPECT_EXIT(
			{
				zy::io::root = root.path();
				handlers::install();
				std::raise(c.signal);
			},
			::testing::KilledBySignal(c.signal), c.message);
		EXPECT_FALSE(std::filesystem::exists(crash)) << c.message;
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
