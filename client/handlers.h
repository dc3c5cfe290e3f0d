#pragma once

// The host's process handlers: the orderly exit writes the console history out and tears
// down what the natural end did not; fatal signals say so and end the process.
namespace handlers {
	// Registered with atexit: runs at every orderly exit, after main returns too.
	void exit();
	// SIGSEGV and SIGABRT: one fixed line on standard error and at the end of the output log
	// (with the lines it still held back), the console history and that line in crash.txt,
	// then the default action (a non-zero status), with no teardown.
	void segv(int signal);
	void abrt(int signal);

	// atexit(exit), an alternate signal stack for the main thread, then abrt for SIGABRT and
	// segv for SIGSEGV, run on the alternate stack.
	void install();
}
