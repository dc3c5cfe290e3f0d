#pragma once

#include <zy/utils/time/timer.h>

// The host's main thread from start-up to the natural end; it is the engine's "Main" thread.
namespace client::loop {
	// Appends every argument to the engine's command line, the program path first.
	void copyArguments(int argc, const char* const* argv);

	// The wait for both sides to be ready: announced 1, 2, 4, 8... seconds after it began,
	// each message giving the gap to the next.
	struct Wait {
		zy::Timer<long long> timer;
		bool started = false;
		double next = 1.0;

		// True when the host and the engine are both ready; otherwise announces the wait when due.
		bool poll();
	};
	// Polls until both sides are ready, pausing between polls.
	void waitUntilReady(Wait& wait, void (*pause)());
	void pauseBriefly();

	// Frames until the engine stops (checked before each frame) or the window closes (after it).
	// An engine that stopped because it cannot go on ends the run there (exit status 1).
	void run();
	// The natural end: the teardown, unless the exit handler has already run it.
	void finish();
}
