#pragma once

#include <chrono>
#include <string>

// The one way out of a run that cannot go on (a fatal renderer result, a lost X connection, an
// exit() nobody planned for) or that is asked to stop by a signal: one FATAL line naming the
// cause, the engine's threads stopped and joined, the log on disk, then the process ends with
// the status given. Nothing is torn down and no static object is destroyed on the way: other
// threads may still be using them, and the order in which they would go is not ours to choose.
namespace zy::process {
	inline constexpr int failureStatus = 1;
	// How long the way out waits for the engine's threads to finish the work in hand (a loader
	// may be in the middle of a large model); past it, the process ends without them.
	inline constexpr std::chrono::seconds threadPatience{5};

	// What the host adds before the process ends (its crash file), run once the threads stopped;
	// `crash` is false when the run was asked to stop. Null for none.
	using Farewell = void (*)(bool crash);
	void setFarewell(Farewell farewell);

	// Never returns, from any thread. The first caller takes the way out; a thread that calls it
	// meanwhile waits there for the end; a failure on the way out itself ends the process at once.
	[[noreturn]] void leave(const std::string& cause, int status = failureStatus, bool crash = true);
	// Whether some thread has taken the way out.
	bool leaving();
	// The natural end's last step when it left engine threads behind (zy::thread::settle): the
	// process ends with the status at once, running no exit handler nor destructor, which would
	// free what those threads may still use. A thread already on the way out ends it instead.
	[[noreturn]] void endLeavingThreads(int status);
}
