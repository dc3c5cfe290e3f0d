/*
 * Holds a frame to its period: the timer's reading becomes a remaining wait, which the sleeper
 * spends before the timer restarts.
 */
#include <ext/main/limiter.h>

#include <cerrno>
#include <ctime>

std::int64_t ext::limiter::remaining(float period, std::int64_t elapsedMilliseconds) {
	// Negated so that a NaN period gives 0 too.
	if (!(period > 0)) return 0;
	const double budget = static_cast<double>(period) * 1000.0;
	const double elapsed = static_cast<double>(elapsedMilliseconds);
	if (!(budget > elapsed)) return 0;
	// A period of 1/60 s with 10 ms elapsed leaves about 6.67, cut to 6.
	return static_cast<std::int64_t>(budget - elapsed);
}

void ext::limiter::sleep(std::int64_t milliseconds) {
	if (milliseconds <= 0) return;
	// nanosleep rejects a nanosecond part of a whole second: 1500 becomes 1 s and 500,000,000 ns.
	timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000L};
	timespec left{};
	while (nanosleep(&request, &left) == -1 && errno == EINTR) request = left;
}

std::int64_t ext::limiter::step(zy::Timer<long long>& timer, float period, void (*sleeper)(std::int64_t)) {
	if (!(period > 0)) return 0;
	const auto elapsed = static_cast<std::int64_t>(timer.elapsed().milliseconds());
	const auto milliseconds = remaining(period, elapsed);
	if (milliseconds > 0) sleeper(milliseconds);
	// Restarts after an overrun too, so lateness is not carried into the next frame.
	timer.start();
	return milliseconds;
}
