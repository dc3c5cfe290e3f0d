/*
 * Checks that the platform clock counts microseconds on the same base as the steady clock, and
 * that a fake source can take its place for a scope.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <zy/platform/time.h>

#include "support/fake_clock.h"

TEST(PlatformTime, CountsMicrosecondsOfTheMonotonicClock) {
	EXPECT_EQ(spec::win32::Time::unit, -6);
	// The standard steady clock reads the same monotonic source in nanoseconds.
	for (int i = 0; i < 100; ++i) {
		// The steady reading is taken between two platform readings, so it must lie between them
		// if both share one source and unit.
		std::int64_t before = spec::time.getTime();
		auto steady = std::chrono::duration_cast<std::chrono::microseconds>(
			std::chrono::steady_clock::now().time_since_epoch()).count();
		std::int64_t after = spec::time.getTime();
		EXPECT_LE(before, steady);
		EXPECT_LE(steady, after);
		EXPECT_LE(before, after);
	}
}

TEST(PlatformTime, SourceCanBeReplacedAndRestored) {
	{
		test::FakeClock clock(42);
		EXPECT_EQ(spec::time.getTime(), 42);
		clock.advance(1'000'000);
		EXPECT_EQ(spec::time.getTime(), 1'000'042);
	}
	// Read first, so the restored clock cannot be behind it.
	auto steady = std::chrono::duration_cast<std::chrono::microseconds>(
		std::chrono::steady_clock::now().time_since_epoch()).count();
	EXPECT_LE(steady, spec::time.getTime()) << "back on the system clock";
}
