/*
 * Drives the global frame clock by hand: a fake clock moves on in microseconds, advance() is
 * called, and the resulting current, previous, delta and frame are compared.
 */
#include <gtest/gtest.h>

#include <zy/utils/time/frame_clock.h>

#include "support/fake_clock.h"

namespace {
	// The frame clock restarted on a fake clock, as if the library had just loaded.
	class FrameClock : public ::testing::Test {
	protected:
		// The fake clock member is built before SetUp runs, so the timer starts on a fake reading.
		void SetUp() override {
			zy::time::timer.start();
			zy::time::current = 0;
			zy::time::previous = 0;
			zy::time::delta = 0;
			zy::time::clamp = 0;
			zy::time::frame = 0;
		}
		void TearDown() override { zy::time::clamp = 0; }

		test::FakeClock clock;
	};
}

TEST_F(FrameClock, FirstAdvanceCountsTheWholeStartUp) {
	clock.advance(3'000'000);
	zy::time::advance();
	EXPECT_EQ(zy::time::frame.load(), 1u);
	EXPECT_DOUBLE_EQ(zy::time::current.load(), 3.0);
	EXPECT_DOUBLE_EQ(zy::time::previous.load(), 0.0);
	EXPECT_FLOAT_EQ(zy::time::delta.load(), 3.0f) << "no cap when the clamp is 0";
}

TEST_F(FrameClock, ClampCapsDeltaButNotCurrent) {
	struct Case { float clamp; std::int64_t step; float delta; };
	const Case cases[] = {
		{0.1f, 500'000, 0.1f},
		{0.1f, 50'000, 0.05f},
		{0.0f, 500'000, 0.5f},
		{-1.0f, 500'000, 0.5f},
	};
	for (const auto& c : cases) {
		zy::time::clamp = c.clamp;
		double before = zy::time::current;
		auto frames = zy::time::frame.load();
		clock.advance(c.step);
		zy::time::advance();
		EXPECT_FLOAT_EQ(zy::time::delta.load(), c.delta) << "clamp " << c.clamp;
		// With clamp 0.1 and a step of 500,000, delta stops at 0.1 while current still grows by
		// 0.5. A clamp of zero or below sets no cap.
		EXPECT_NEAR(zy::time::current - before, c.step * 1e-6, 1e-9);
		EXPECT_DOUBLE_EQ(zy::time::previous.load(), before);
		EXPECT_EQ(zy::time::frame.load(), frames + 1);
	}
}
