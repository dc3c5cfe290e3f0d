#pragma once

#include <atomic>
#include <cstdint>

#include <zy/utils/time/timer.h>

// The frame clock: advanced once per engine tick on the main thread, read from any thread.
namespace zy::time {
	// Started while the library loads; measures the time since then.
	extern zy::Timer<long long> timer;
	// Seconds since the library loaded, as of the last advance.
	extern std::atomic<double> current;
	// What current was before the last advance.
	extern std::atomic<double> previous;
	// Seconds between the last two advances, capped by clamp.
	extern std::atomic<float> delta;
	// Largest delta in seconds; 0 (or less) means no cap.
	extern std::atomic<float> clamp;
	// Number of advances so far.
	extern std::atomic<std::uint64_t> frame;

	// Moves the clock on by one engine tick.
	void advance();
}
