#pragma once

// The host's process handlers. Every way a run ends early goes through the engine's one way
// out (zy::process::leave): a FATAL line naming the cause, the engine's threads stopped, the
// log on disk, then the process ends with a status that says how. crash.txt, the console
// history up to the end, is written only when the run crashed.
namespace handlers {
	// Registered with on_exit, so it runs at every orderly process exit with the status given to
	// exit(). After the natural end it does nothing. An exit() during the run (a library's, a
	// script's) ends it through the way out with that status; tearing down from here would meet
	// objects that the exit has already destroyed while the engine's threads still use them.
	void exit(int status, void*);
	// SIGSEGV and SIGABRT: one fixed line on standard error and at the end of the output log,
	// the console history and that line in crash.txt, then the default action (a non-zero
	// status), with no teardown.
	void segv(int signal);
	void abrt(int signal);
	// SIGINT (Ctrl+C) and SIGTERM: the run is asked to stop. The handler only wakes a thread of
	// the host's, which takes the way out: exit status 130 for SIGINT and 143 for SIGTERM (128 +
	// the signal, as a shell reports a program the signal ended), and no crash.txt.
	void stop(int signal);

	// Decides whether the data root's logs folder takes crash.txt (links out of the root refused):
	// install does it first, and the host again once the engine has made its folders.
	void checkCrashLog();

	// on_exit(exit), the way out's farewell (crash.txt), an alternate signal stack for the main
	// thread, abrt for SIGABRT and segv for SIGSEGV (run on the alternate stack), stop for SIGINT
	// and SIGTERM with the thread that waits for them.
	void install();
}
