#include <client/handlers.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <client/ext.h>
#include <ext/main/main.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>
#include <zy/utils/thread/signal_stack.h>

namespace {
	// While set, a fatal signal ends the process at once.
	bool killing = true;
	// Whether the logs folder may take crash.txt, decided at start-up: a signal handler cannot
	// resolve links.
	bool crashLogWritable = false;

	std::string crashLogPath() { return zy::io::root + "/logs/crash.txt"; }

	// The console history up to the crash, then the fatal line, in crash.txt. The path is put
	// together in place; the history is written only when its lock comes free at once.
	void writeCrashLog(const char* line, std::size_t length) {
		static constexpr char name[] = "/logs/crash.txt";
		char path[4096];
		const std::string& root = zy::io::root;
		if (!crashLogWritable || root.size() + sizeof name > sizeof path) return;
		std::memcpy(path, root.data(), root.size());
		std::memcpy(path + root.size(), name, sizeof name);
		const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
		if (fd < 0) return;
		zy::IoStream::writeHistory(fd);
		[[maybe_unused]] const auto written = ::write(fd, line, length);
		::close(fd);
	}

	// Only async-signal-safe calls here: the process may be anywhere, holding any lock (the
	// log's, the allocator's), so nothing is formatted, allocated or locked. Runs on the
	// thread's own signal stack, so a thread that overflowed its stack is reported too.
	template <std::size_t N>
	void fatal(int signal, const char (&message)[N]) {
		[[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, N - 1);
		// This line ends the output log too.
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
}

void handlers::exit() {
	if (crashLogWritable) {
		std::string text;
		for (const auto& line : zy::IoStream::getHistory()) text.append(line).push_back('\n');
		zy::io::replaceFile(crashLogPath(), text.data(), text.size());
	}
	if (client::terminated) return;

	ZY_LOG_INFO("Termination via std::atexit()!");
	ext::ready = false;
	client::ready = false;
	client::terminated = true;
	ext::terminate();
	client::terminate();
}

void handlers::segv(int signal) { fatal(signal, "[ERROR] [client/handlers]: Segfault detected\n"); }

void handlers::abrt(int signal) { fatal(signal, "[ERROR] [client/handlers]: Abort detected\n"); }

void handlers::install() {
	crashLogWritable = zy::io::writable(crashLogPath());
	std::atexit(handlers::exit);
	// The main thread's; engine threads make their own. Kept to the end of the process.
	[[maybe_unused]] static const auto* const signalStack = new zy::thread::SignalStack;
	struct sigaction action {};
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_ONSTACK;
	action.sa_handler = handlers::abrt;
	sigaction(SIGABRT, &action, nullptr);
	action.sa_handler = handlers::segv;
	sigaction(SIGSEGV, &action, nullptr);
}
