/*
 * Shifts the last reading into previous, counts the frame, then publishes the new time and step.
 */
#include <zy/utils/time/frame_clock.h>

zy::Timer<long long> zy::time::timer;
std::atomic<double> zy::time::current{0};
std::atomic<double> zy::time::previous{0};
std::atomic<float> zy::time::delta{0};
std::atomic<float> zy::time::clamp{0};
std::atomic<std::uint64_t> zy::time::frame{0};

void zy::time::advance() {
	double last = current.load();
	previous.store(last);
	frame.fetch_add(1);
	double now = timer.elapsed().seconds();
	current.store(now);
	float difference = static_cast<float>(now - last);
	float cap = clamp.load();
	// A clamp of 0.1 cuts a 0.5 second step to 0.1; zero disables it.
	delta.store(cap > 0 && difference > cap ? cap : difference);
}
