#pragma once

#include <cmath>
#include <cstdint>

#include <zy/platform/time.h>

namespace zy {
	// A reading or a span of the engine clock: a count of units of 10^unit seconds.
	template <typename T>
	struct Time {
		T value{};
		std::int32_t unit = spec::win32::Time::unit;

		double seconds() const { return static_cast<double>(value) * std::pow(10.0, unit); }
		double milliseconds() const { return static_cast<double>(value) * std::pow(10.0, unit + 3); }
	};

	// Measures an interval against the engine clock. A new timer is already running.
	// Not shared between threads: each timer belongs to the thread that uses it.
	template <typename T = long long>
	class Timer {
	public:
		Timer() { begin = end = now(); }

		// Starts over; a negative offset starts with that much time already elapsed.
		void start(Time<T> offset = {}) {
			m_running = true;
			end = now();
			begin = {static_cast<T>(end.value + offset.value), end.unit};
		}
		// Keeps the interval measured so far.
		void stop() {
			if (m_running) end = now();
			m_running = false;
		}
		// Zero elapsed from now on; running or not stays as it was.
		void reset() { begin = end = now(); }
		void update() {
			if (m_running) end = now();
		}
		bool running() const { return m_running; }
		Time<T> elapsed() {
			update();
			return {static_cast<T>(end.value - begin.value), end.unit};
		}

		// Callers may set these directly.
		Time<T> begin;
		Time<T> end;

	private:
		static Time<T> now() { return {static_cast<T>(spec::time.getTime()), spec::win32::Time::unit}; }

		bool m_running = true;
	};
}
