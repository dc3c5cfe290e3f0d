// Start-up of the host: the command line handed to the engine and the wait for both sides.
#include <gtest/gtest.h>

#include <client/ext.h>
#include <client/loop.h>
#include <ext/main/main.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	test::FakeClock* fakeClock = nullptr;
	int pauses = 0;

	// A quarter of a second passes between polls; the host is ready after 5 s, the engine after 9 s.
	void pause() {
		fakeClock->advance(250'000);
		++pauses;
		if (pauses == 20) client::ready = true;
		if (pauses == 36) ext::ready = true;
	}
}

TEST(HostStartUp, CopiesEveryArgumentInOrderProgramPathFirst) {
	ext::arguments.clear();
	const char* argv[] = {"/opt/game/client", "", "--engine.scenes.start=\"Other\""};
	client::loop::copyArguments(3, argv);
	ASSERT_EQ(ext::arguments.size(), 3u);
	EXPECT_EQ(ext::arguments[0], "/opt/game/client");
	EXPECT_EQ(ext::arguments[1], "");
	EXPECT_EQ(ext::arguments[2], "--engine.scenes.start=\"Other\"");
	ext::arguments.clear();
}

TEST(HostStartUp, WaitAnnouncesTheAwaitedSideWithDoublingGaps) {
	test::FakeClock fake;
	fakeClock = &fake;
	pauses = 0;
	client::ready = false;
	ext::ready = false;
	test::LogCapture log;

	client::loop::Wait wait;
	client::loop::waitUntilReady(wait, pause);

	EXPECT_EQ(pauses, 36);
	EXPECT_EQ(log.messages(), (std::vector<std::string>{
		"Waiting for client to initialize; retrying in 1 seconds",
		"Waiting for client to initialize; retrying in 2 seconds",
		"Waiting for client to initialize; retrying in 4 seconds",
		"Waiting for extension / engine to initialize; retrying in 8 seconds",
	}));
	// Once both are set the wait returns at once.
	EXPECT_TRUE(wait.poll());
	client::ready = false;
	ext::ready = false;
	fakeClock = nullptr;
}
