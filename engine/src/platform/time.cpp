/*
 * Two microsecond clocks: one reads a replaceable source, by default the monotonic clock, the
 * other counts wall-clock time since loading.
 */
#include <zy/platform/time.h>

#include <atomic>
#include <chrono>
#include <ctime>

spec::win32::Time spec::time;

namespace {
	std::atomic<spec::win32::Time::Source> source{nullptr};
	// When the library was loaded: the platform-neutral clock counts from here.
	const auto start = std::chrono::system_clock::now();

	std::int64_t monotonicMicroseconds() {
		timespec now{};
		clock_gettime(CLOCK_MONOTONIC, &now);
		// 2 s and 1500 ns give 2000001; the rest is cut off.
		return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
	}
}

std::int64_t spec::win32::Time::getTime() const {
	// Loaded once, so the test and the call use the same pointer.
	auto replacement = source.load(std::memory_order_acquire);
	return replacement ? replacement() : monotonicMicroseconds();
}

void spec::win32::Time::setSource(Source replacement) { source.store(replacement, std::memory_order_release); }

std::int64_t spec::uni::Time::getTime() const {
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - start).count();
}
