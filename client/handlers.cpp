#include <client/handlers.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <client/ext.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/thread/signal_stack.h>

namespace {
	// While set, a fatal signal ends the process at once.
	bool killing = true;
	// Where crash.txt goes, set while the logs folder may take it (checkCrashLog): a signal handler
	// can neither resolve links nor put a path together. Empty otherwise.
	char crashLog[4096] = {};
	// The stop handler's news for the thread that waits for it: the signal's number, one byte.
	int stopPipe[2] = {-1, -1};

	std::string crashLogPath() { return zy::io::inRoot("logs/crash.txt"); }

	// The console history up to the crash, then `line` when given, in crash.txt. The history is
	// written only when its lock comes free at once.
	void writeCrashLog(const char* line, std::size_t length) {
		if (!crashLog[0]) return;
		const int fd = ::open(crashLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
		if (fd < 0) return;
		zy::IoStream::writeHistory(fd);
		if (line) {
			[[maybe_unused]] const auto written = ::write(fd, line, length);
		}
		::close(fd);
	}

	// Only async-signal-safe calls here: the process may be anywhere, holding any lock (the
	// log's, the allocator's), so nothing is formatted, allocated or locked. Runs on the
	// thread's own signal stack, so a thread that overflowed its stack is reported too.
	template <std::size_t N>
	void fatal(int signal, const char (&message)[N]) {
		[[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, N - 1);
		zy::io::transcript::writeFromSignal(message, N - 1);
		if (!killing) return;
		writeCrashLog(message, N - 1);
		// Re-raised with the default action, so the status says how the process ended.
		std::signal(signal, SIG_DFL);
		sigset_t pending;
		sigemptyset(&pending);
		sigaddset(&pending, signal);
		sigprocmask(SIG_UNBLOCK, &pending, nullptr);
		std::raise(signal);
		::_exit(128 + signal);
	}

	// The way out's last step before the process ends: the history, its FATAL line included.
	void farewell(bool crash) {
		if (crash) writeCrashLog(nullptr, 0);
	}

	// Waits for the stop handler's news, then ends the run. A thread of its own: the signal may
	// come while the main thread holds any lock, and while it is stuck.
	void awaitStop() {
		unsigned char signal = 0;
		for (;;) {
			const auto got = ::read(stopPipe[0], &signal, 1);
			if (got == 1) break;
			if (got < 0 && errno == EINTR) continue;
			return;  // the pipe is gone: nothing will come
		}
		const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
		zy::process::leave(std::string("Stopped by ") + name, 128 + signal, false);
	}
}

void handlers::exit(int status, void*) {
	// After the natural end there is nothing left to do, unless another thread is on the way out:
	// it ends the process, and this exit waits for it in leave instead of destroying what it uses.
	if (client::terminated && !zy::process::leaving()) return;
	zy::process::leave("Termination via std::atexit()!", status, status != 0);
}

void handlers::segv(int signal) { fatal(signal, "[ERROR] [client/handlers]: Segfault detected\n"); }

void handlers::abrt(int signal) { fatal(signal, "[ERROR] [client/handlers]: Abort detected\n"); }

void handlers::stop(int signal) {
	const auto saved = errno;
	const auto byte = static_cast<unsigned char>(signal);
	// A request while the first is on its way changes nothing.
	[[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
	errno = saved;
}

void handlers::checkCrashLog() {
	// A missing folder is no refusal to report: the engine makes it at start-up.
	const std::string path = crashLogPath();
	const bool writable = path.size() < sizeof crashLog && zy::io::exists(zy::io::directory(path)) && zy::io::writable(path);
	if (writable) std::memcpy(crashLog, path.c_str(), path.size() + 1);
	else crashLog[0] = '\0';
}

void handlers::install() {
	checkCrashLog();
	::on_exit(handlers::exit, nullptr);
	zy::process::setFarewell(farewell);
	// The main thread's; engine threads make their own. Kept to the end of the process.
	[[maybe_unused]] static const auto* const signalStack = new zy::thread::SignalStack;
	struct sigaction action {};
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_ONSTACK;
	action.sa_handler = handlers::abrt;
	sigaction(SIGABRT, &action, nullptr);
	action.sa_handler = handlers::segv;
	sigaction(SIGSEGV, &action, nullptr);

	if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
		// Only the writing end may not block: the handler must never wait.
		::fcntl(stopPipe[0], F_SETFL, ::fcntl(stopPipe[0], F_GETFL) & ~O_NONBLOCK);
		std::thread(awaitStop).detach();
		action.sa_flags = SA_RESTART;
		action.sa_handler = handlers::stop;
		sigaction(SIGINT, &action, nullptr);
		sigaction(SIGTERM, &action, nullptr);
	}
}
