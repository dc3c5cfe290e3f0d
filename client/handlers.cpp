#include <client/handlers.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include <client/ext.h>
#include <ext/main/main.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>

namespace {
	// While set, a fatal signal ends the process at once.
	bool killing = true;

	// Only async-signal-safe calls here: the process may be anywhere, holding any lock (the
	// log's, the allocator's), so nothing is formatted, allocated or locked.
	template <std::size_t N>
	void fatal(int signal, const char (&message)[N]) {
		[[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, N - 1);
		// What the output log still buffers, and this line, go to it before the process ends.
		zy::io::transcript::flushFromSignal(message, N - 1);
		if (!killing) return;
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
	if (std::ofstream file(zy::io::root + "/logs/crash.txt", std::ios::trunc); file) {
		for (const auto& line : zy::IoStream::getHistory()) file << line << "\n";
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
	std::atexit(handlers::exit);
	std::signal(SIGABRT, handlers::abrt);
	std::signal(SIGSEGV, handlers::segv);
}
