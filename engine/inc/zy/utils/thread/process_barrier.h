#pragma once

namespace zy::thread {
	// Whether the process can make every one of its running threads pass a full memory barrier
	// (the kernel's expedited process barrier). Registered once, on first use; the answer stays.
	bool processBarrierAvailable();
	// That barrier, for a rarely taken path that lets a frequent one go without a fence of its
	// own. False when it is not available or failed: the caller then fences the frequent path itself.
	bool processBarrier();
}
