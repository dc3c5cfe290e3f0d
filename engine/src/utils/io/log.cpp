#include <zy/utils/io/log.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/output_lock.h>

#include <cstdio>
#include <mutex>

// The terminal history and the console output list live on the plain heap (they never
// allocate from a memory pool, since pools log too); one lock keeps each line's steps together.
std::string zy::io::log(const std::string& level, const std::string& file, const std::string& function,
	std::uint64_t line, const std::string& message) {
	std::string formatted = fmt::format("[{}] [{}:{}@{}]: {}", level, file, function, line, message);
	std::lock_guard<std::recursive_mutex> guard(zy::io::outputMutex());
	std::fwrite(formatted.data(), 1, formatted.size(), stdout);
	std::fputc('\n', stdout);
	zy::IoStream::pushHistory(formatted);
	std::fflush(stdout);
	zy::console::print(formatted);
	return formatted;
}
