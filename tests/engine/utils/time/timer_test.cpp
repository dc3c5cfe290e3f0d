/*
 * Follows a microsecond timer through start, stop, reset and elapsed on a fake clock, so that
 * intervals can be compared exactly. A running timer takes a new reading when asked for its
 * elapsed time, while a stopped one repeats its stored interval.
 */
#include <gtest/gtest.h>

#include <zy/utils/time/timer.h>

#include "support/fake_clock.h"

TEST(Timer, NewTimerRunsFromItsConstruction) {
	test::FakeClock clock;
	zy::Timer<long long> timer;
	EXPECT_TRUE(timer.running());
	EXPECT_EQ(timer.begin.value, clock.reading());
	clock.advance(250);
	EXPECT_EQ(timer.elapsed().value, 250);
	// The unit is a power of ten, so 250 with unit -6 means 250 microseconds.
	EXPECT_EQ(timer.elapsed().unit, -6);
	EXPECT_EQ(timer.end.value, clock.reading()) << "elapsed takes a reading";
}

TEST(Timer, StoppedTimerKeepsItsIntervalAndResetZeroesIt) {
	test::FakeClock clock;
	zy::Timer<long long> timer;
	clock.advance(1500);
	timer.stop();
	EXPECT_FALSE(timer.running());
	clock.advance(10'000);
	// Update must not move the end of a stopped timer: 10,000 have passed since the stop, yet 1500
	// stays.
	timer.update();
	EXPECT_EQ(timer.elapsed().value, 1500);
	EXPECT_EQ(timer.elapsed().value, 1500);
	timer.stop();
	EXPECT_EQ(timer.elapsed().value, 1500) << "stopping again takes no reading";

	timer.reset();
	EXPECT_EQ(timer.elapsed().value, 0);
	EXPECT_FALSE(timer.running());
	clock.advance(700);
	EXPECT_EQ(timer.elapsed().value, 0);

	timer.start();
	EXPECT_TRUE(timer.running());
	clock.advance(300);
	EXPECT_EQ(timer.elapsed().value, 300);
}

TEST(Timer, ResetKeepsARunningTimerRunning) {
	test::FakeClock clock;
	zy::Timer<long long> timer;
	clock.advance(900);
	timer.reset();
	EXPECT_TRUE(timer.running());
	clock.advance(40);
	EXPECT_EQ(timer.elapsed().value, 40);
}

TEST(Timer, NegativeStartOffsetCountsAsElapsed) {
	test::FakeClock clock;
	zy::Timer<long long> timer;
	// The offset shifts the start two seconds back, so elapsed begins at 2,000,000 before the
	// clock has moved.
	timer.start({-2'000'000});
	EXPECT_EQ(timer.elapsed().value, 2'000'000);
	EXPECT_DOUBLE_EQ(timer.elapsed().seconds(), 2.0);
	clock.advance(500'000);
	EXPECT_DOUBLE_EQ(timer.elapsed().seconds(), 2.5);
	EXPECT_DOUBLE_EQ(timer.elapsed().milliseconds(), 2500.0);
}

TEST(Timer, RunsOnTheSystemClock) {
	zy::Timer<long long> timer;
	auto first = timer.elapsed().value;
	EXPECT_GE(first, 0);
	EXPECT_GE(timer.elapsed().value, first);
}
