#include <zy/utils/process/leave.h>

#include <atomic>
#include <cstdio>

#include <unistd.h>

#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

namespace {
	std::atomic<bool> taken{false};
	// Set on the thread that took the way out.
	thread_local bool onTheWayOut = false;
	std::atomic<zy::process::Farewell> hostFarewell{nullptr};
}

void zy::process::setFarewell(Farewell farewell) { hostFarewell.store(farewell); }

bool zy::process::leaving() { return taken.load(); }

void zy::process::leave(const std::string& cause, int status, bool crash) {
	if (onTheWayOut) ::_exit(status);
	if (taken.exchange(true)) zy::thread::detail::park();
	onTheWayOut = true;

	ZY_LOG("FATAL", "{}", cause);
	const std::size_t left = zy::thread::halt(threadPatience);
	if (left)
		ZY_LOG_WARNING("{} engine thread(s) did not stop within {} seconds; the run ends without them", left, threadPatience.count());
	// Every log line is already in the output log; standard output may still hold some, unless a
	// thread that did not stop holds its lock.
	else
		std::fflush(stdout);
	if (auto farewell = hostFarewell.load()) farewell(crash);
	// Not exit(): its handlers and the static destructors would run while threads that did not
	// stop still use what they destroy.
	::_exit(status);
}

void zy::process::endLeavingThreads(int status) {
	if (taken.exchange(true)) zy::thread::detail::park();
	::_exit(status);
}
