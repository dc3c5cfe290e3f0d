#pragma once
// The calling thread's own CPU time: work timed on it in turns with its peer weighs the load of
// a shared machine on both alike.
#include <time.h>

namespace bench {
	inline double threadSeconds() {
		timespec now{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
		return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
	}
}
