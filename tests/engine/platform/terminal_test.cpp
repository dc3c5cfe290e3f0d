/*
 * Checks the choice of locale at start-up and the clearing of the screen. The locale tests steer
 * the outcome through LC_ALL and read back the names chosen. The clearing tests replace standard
 * output, once with a capture that is no terminal and once with a pseudo-terminal whose other end
 * is read.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <zy/platform/terminal.h>
#include <zy/utils/string/locale.h>

namespace {
	// Restores the environment and the process locales a test changed.
	class TerminalLocale : public ::testing::Test {
	protected:
		void TearDown() override {
			unsetenv("LC_ALL");
			std::setlocale(LC_ALL, "C");
			std::locale::global(std::locale::classic());
			zy::locale::current.clear();
		}
	};
}

TEST_F(TerminalLocale, SkipsANameThatCannotBeBuiltAndReportsIt) {
	// A bogus environment locale makes the empty name fail; "C.utf8" is always there.
	setenv("LC_ALL", "xx_XX.bogus", 1);
	// Capturing has to start before the call, since the failure is reported on standard output.
	testing::internal::CaptureStdout();
	spec::terminal.setLocale();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempted to set invalid locale: \n");
	EXPECT_EQ(zy::locale::current, "C.utf8");
	EXPECT_EQ(std::locale().name(), "C.utf8");
}

TEST_F(TerminalLocale, TakesTheEnvironmentLocaleWhenItWorks) {
	setenv("LC_ALL", "C", 1);
	testing::internal::CaptureStdout();
	spec::terminal.setLocale();
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(printed, "");
	EXPECT_EQ(zy::locale::current, "") << "the environment's default is named by the empty name";
}

TEST(Terminal, ClearWritesNothingWhenOutputIsNotATerminal) {
	testing::internal::CaptureStdout();
	spec::terminal.clear();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Terminal, ClearBlanksTheScreenAndHomesTheCursorOnATerminal) {
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(master, 0);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(slave, 0);

	// Empties the buffer first, so text printed earlier does not end up in the pseudo-terminal.
	std::fflush(stdout);
	int saved = dup(STDOUT_FILENO);
	dup2(slave, STDOUT_FILENO);
	spec::terminal.clear();
	// Buffered output must leave while the descriptor still points at the pseudo-terminal.
	std::fflush(stdout);
	dup2(saved, STDOUT_FILENO);
	close(saved);

	std::string written;
	char buffer[256];
	pollfd ready{master, POLLIN, 0};
	// The output may arrive in pieces, so reading goes on until the cursor-home sequence ends it,
	// or for one second without data.
	while (poll(&ready, 1, 1000) > 0) {
		auto count = read(master, buffer, sizeof buffer);
		if (count <= 0) break;
		written.append(buffer, static_cast<std::size_t>(count));
		if (written.size() >= 4 && written.ends_with("\x1b[H")) break;
	}
	// Kept open until now, because reading the master can fail once the last slave descriptor is
	// closed.
	close(slave);
	close(master);
	EXPECT_EQ(written, "\x1b[0m\x1b[2J\x1b[3J\x1b[H");
}
