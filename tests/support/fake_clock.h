/*
 * Points the engine clock at a counter that moves only through advance(). The counter is one
 * static atomic shared by every instance: a second clock resets it, and whichever is destroyed
 * first detaches the source for both.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include <zy/platform/time.h>

namespace test {
	// Replaces the engine clock while alive: time stands still until advanced by hand.
	class FakeClock {
	public:
		explicit FakeClock(std::int64_t start = 1'000'000'000) {
			now().store(start);
			spec::time.setSource([] { return now().load(); });
		}
		~FakeClock() { spec::time.setSource(nullptr); }
		FakeClock(const FakeClock&) = delete;
		FakeClock& operator=(const FakeClock&) = delete;

		void advance(std::int64_t microseconds) { now().fetch_add(microseconds); }
		std::int64_t reading() const { return now().load(); }

	private:
		static std::atomic<std::int64_t>& now() {
			static std::atomic<std::int64_t> value{0};
			return value;
		}
	};
}
