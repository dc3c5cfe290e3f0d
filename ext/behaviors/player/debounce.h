#pragma once

#include <mutex>

#include <zy/utils/time/timer.h>

namespace ext::player {
	// A key that may act at most once per interval, shared by every player entity of the process
	// (players tick on several workers at once, so each test-and-restart holds a lock). The first
	// test passes at once; the timer starts a second back, so the first later one does too.
	class Debounce {
	public:
		explicit Debounce(double seconds) : m_seconds(seconds) {}

		// Whether the interval since the last acceptance has passed; when it has and `wanted`,
		// the key is accepted and the interval starts again.
		bool accept(bool wanted);
		// Back to the state of a process that never tested.
		void reset();

	private:
		const double m_seconds;
		std::mutex m_mutex;
		zy::Timer<long long> m_timer;
		bool m_started = false;
		bool m_first = true;
	};

	// The noclip toggle (0.25 s) and the jump (0.0625 s).
	Debounce& noclipDebounce();
	Debounce& jumpDebounce();
}
