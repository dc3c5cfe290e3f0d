/*
 * Checks the frame limiter in three parts: the sum that gives what is left of a frame's budget,
 * the step that measures, sleeps and restarts its timer, and the real sleep. The step runs on a
 * fake clock moved in microseconds and is handed a recording function for its sleep, so results
 * are exact. Only the last test waits in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <ext/main/limiter.h>

#include "support/fake_clock.h"

TEST(FrameLimiter, SleepsWhatIsLeftOfTheBudgetInWholeMilliseconds) {
	struct Case {
		float period;
		std::int64_t elapsed;
		std::int64_t sleep;
	};
	const Case cases[] = {
		{1.0f / 60.0f, 0, 16},   // 16.67 ms budget
		{1.0f / 60.0f, 5, 11},
		{1.0f / 60.0f, 16, 0},   // 0.67 ms left truncates to nothing
		{1.0f / 60.0f, 17, 0},
		{1.0f / 60.0f, 100, 0},  // a slow frame never sleeps
		{1.0f / 144.0f, 0, 6},
		{1.0f, 250, 750},
		{0.0f, 0, 0},
		{-1.0f, 0, 0},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ext::limiter::remaining(c.period, c.elapsed), c.sleep) << c.period << " after " << c.elapsed << " ms";
}

namespace {
	std::vector<std::int64_t> slept;
	void record(std::int64_t milliseconds) { slept.push_back(milliseconds); }
}

TEST(FrameLimiter, StepMeasuresFromTheEndOfTheLastSleep) {
	test::FakeClock clock;
	slept.clear();
	zy::Timer<long long> timer;

	clock.advance(5'000);
	EXPECT_EQ(ext::limiter::step(timer, 1.0f / 60.0f, record), 11);
	// The recorded sleep does not move the clock, so this frame is measured from the restart in
	// the step above: 16.67 ms less 4 leaves 12.67, cut to 12.
	clock.advance(4'900);  // 4.9 ms of work counts as 4
	EXPECT_EQ(ext::limiter::step(timer, 1.0f / 60.0f, record), 12);
	clock.advance(30'000);
	EXPECT_EQ(ext::limiter::step(timer, 1.0f / 60.0f, record), 0);
	EXPECT_EQ(slept, (std::vector<std::int64_t>{11, 12})) << "a frame over budget calls no sleep";

	// The step restarted the timer: the next frame starts from here.
	EXPECT_EQ(timer.elapsed().value, 0);
	clock.advance(1'000);
	EXPECT_EQ(ext::limiter::step(timer, 0.0f, record), 0);
	EXPECT_EQ(timer.elapsed().value, 1'000) << "without a limit the timer is left alone";
	EXPECT_EQ(slept.size(), 2u);
}

TEST(FrameLimiter, SleepLastsAtLeastTheTimeAsked) {
	const auto begin = std::chrono::steady_clock::now();
	ext::limiter::sleep(3);
	EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3));
	// Zero and negative times only have to return.
	ext::limiter::sleep(0);
	ext::limiter::sleep(-5);
}
