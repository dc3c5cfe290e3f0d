#include <zy/utils/io/log.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace {
	// The terminal history and the console output list live on the plain heap:
	// the log must never allocate from a memory pool, since pools log too.
	struct LogLists {
		std::mutex mutex;
		std::vector<std::string> history;
		std::vector<std::string> console;
	};
	LogLists& lists() {
		static LogLists* instance = new LogLists; // outlives every static destructor that may still log
		return *instance;
	}
}

std::string zy::io::log(const std::string& level, const std::string& file, const std::string& function,
	std::uint64_t line, const std::string& message) {
	std::string formatted = fmt::format("[{}] [{}:{}@{}]: {}", level, file, function, line, message);
	auto& l = lists();
	std::lock_guard<std::mutex> guard(l.mutex);
	std::fwrite(formatted.data(), 1, formatted.size(), stdout);
	std::fputc('\n', stdout);
	l.history.push_back(formatted);
	std::fflush(stdout);
	l.console.push_back(formatted);
	return formatted;
}
