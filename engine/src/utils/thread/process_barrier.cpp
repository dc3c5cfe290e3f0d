/*
 * Makes the process's running threads pass a memory barrier through Linux's membarrier call,
 * returning false where that is unavailable.
 */
#include <zy/utils/thread/process_barrier.h>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {
	bool registerWithTheKernel() {
#if defined(__linux__) && defined(SYS_membarrier)
		const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
		if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
		return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
		return false;
#endif
	}
}

bool zy::thread::processBarrierAvailable() {
	// Runs once, even under concurrent first calls; a failed registration is never retried.
	static const bool available = registerWithTheKernel();
	return available;
}

bool zy::thread::processBarrier() {
#if defined(__linux__) && defined(SYS_membarrier)
	// Registration must come first: the kernel refuses this command with EPERM otherwise.
	return processBarrierAvailable() && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
	return false;
#endif
}
