#pragma once

#include <cstdint>

#include <zy/utils/time/timer.h>

// The frame limiter: sleeps out what is left of the frame budget in whole milliseconds.
namespace ext::limiter {
	// Whole milliseconds to sleep: the budget (period x 1000) less the elapsed milliseconds,
	// truncated; 0 when the period is 0 or less or the frame used up its budget.
	std::int64_t remaining(float period, std::int64_t elapsedMilliseconds);

	// Sleeps, resuming after signal interruptions until the whole time has passed.
	void sleep(std::int64_t milliseconds);

	// One limiter step: sleeps (through `sleeper`) what the timer leaves of the budget, then
	// restarts the timer, which therefore spans from the end of one frame's sleep to the next
	// step. Returns the milliseconds slept. Nothing at all when the period is 0 or less.
	std::int64_t step(zy::Timer<long long>& timer, float period, void (*sleeper)(std::int64_t) = sleep);
}
