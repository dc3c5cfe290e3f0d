#include <zy/utils/io/temporaries.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
	constexpr std::string_view temporaryMark = ".zy-partial-";

	bool digits(std::string_view text) {
		if (text.empty()) return false;
		for (char c : text)
			if (c < '0' || c > '9') return false;
		return true;
	}

	// A process's start, in clock ticks since the system started (the 22nd field of its stat
	// file); 0 when it cannot be read. With its number it names one process: a number is used
	// again by later processes (always 1 for the first process of a container), a start is not.
	std::uint64_t startOf(pid_t pid) {
		char path[32];
		std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
		std::FILE* file = std::fopen(path, "r");
		if (!file) return 0;
		char text[1024];
		const std::size_t length = std::fread(text, 1, sizeof(text) - 1, file);
		std::fclose(file);
		text[length] = '\0';
		// The command's name in parentheses may hold spaces and parentheses: fields go on after the last ')'.
		const char* at = std::strrchr(text, ')');
		if (!at) return 0;
		// Past the name the fields are numbers and one state letter; the start is the 20th after it.
		for (int field = 0; field < 20 && at; ++field) at = std::strchr(at + 1, ' ');
		if (!at) return 0;
		return std::strtoull(at + 1, nullptr, 10);
	}

	// This process's start, read again after a fork: a child is a process of its own.
	std::uint64_t ownStart() {
		static std::atomic<pid_t> readFor{0};
		static std::atomic<std::uint64_t> start{0};
		const pid_t self = ::getpid();
		if (readFor.load(std::memory_order_acquire) != self) {
			std::uint64_t read = startOf(self);
			// Without /proc the time the process first wrote a temporary tells its runs apart all the same.
			if (read == 0) read = static_cast<std::uint64_t>(std::time(nullptr)) | (1ull << 63);
			start.store(read, std::memory_order_relaxed);
			readFor.store(self, std::memory_order_release);
		}
		return start.load(std::memory_order_relaxed);
	}

	std::optional<std::uint64_t> number(std::string_view text) {
		if (!digits(text) || text.size() > 20) return std::nullopt;
		std::uint64_t value = 0;
		const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
		if (parsed.ec != std::errc{}) return std::nullopt;
		return value;
	}

	// Who wrote a temporary, by its name: "<pid>-<start>-<n>", or "<pid>-<n>" as earlier runs
	// named theirs (no start: start 0). No process for any other name.
	struct Writer {
		pid_t pid = 0;
		std::uint64_t start = 0;
	};
	std::optional<Writer> temporaryWriter(std::string_view name) {
		const auto marker = name.rfind(temporaryMark);
		if (marker == std::string_view::npos || marker == 0) return std::nullopt;
		auto rest = name.substr(marker + temporaryMark.size());
		const auto dash = rest.find('-');
		if (dash == std::string_view::npos || dash > 9) return std::nullopt; // no process number is that long
		const auto pid = number(rest.substr(0, dash));
		if (!pid || *pid == 0) return std::nullopt;
		rest = rest.substr(dash + 1);
		Writer writer{static_cast<pid_t>(*pid), 0};
		if (const auto second = rest.find('-'); second != std::string_view::npos) {
			const auto start = number(rest.substr(0, second));
			if (!start) return std::nullopt;
			writer.start = *start;
			rest = rest.substr(second + 1);
		}
		if (!number(rest)) return std::nullopt;
		return writer;
	}

	// Whether the writer is this very process: one of earlier runs under the same number is not,
	// and no name of the earlier form is this run's.
	bool isOwn(const Writer& writer) { return writer.pid == ::getpid() && writer.start == ownStart(); }

	// Whether the writer may still be writing. A process that exists but is not ours to signal
	// runs all the same; one of the writer's number that started at another time is another.
	bool writerRuns(const Writer& writer) {
		if (writer.pid == ::getpid()) return isOwn(writer);
		if (::kill(writer.pid, 0) != 0 && errno == ESRCH) return false;
		if (writer.start == 0) return true;
		const std::uint64_t start = startOf(writer.pid);
		return start == 0 || start == writer.start;
	}

	// The absolute path with "." and ".." resolved by name and no trailing "/"; empty when the
	// working directory cannot be read.
	std::filesystem::path lexical(const std::string& text) {
		std::error_code ec;
		auto path = std::filesystem::absolute(text.empty() ? std::string(".") : text, ec);
		if (ec) return {};
		path = path.lexically_normal();
		if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
		return path;
	}

	// The folder opened for listing, reached one name at a time from where it starts (the data
	// root for a folder inside it, as the root is named; the folder's parent for one outside it)
	// with no symbolic link followed on the way nor at the folder. -1 when it cannot be.
	int openUnfollowed(const std::string& folder) {
		const std::string data = zy::io::dataRoot();
		const auto target = lexical(folder);
		if (target.empty()) return -1;
		std::filesystem::path start, below;
		if (zy::io::within(folder, data)) {
			start = lexical(data);
			below = target.lexically_relative(start);
		} else {
			start = target.parent_path();
			below = target.filename();
		}
		int fd = start.empty() ? -1 : ::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		for (const auto& part : below) {
			if (fd < 0) break;
			if (part.empty() || part == ".") continue;
			const int next = part == ".." ? -1 : ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			::close(fd);
			fd = next;
		}
		return fd;
	}

	std::mutex sweptMutex;
	std::set<std::string> swept;
}

std::string zy::io::temporaryName(const std::string& path, std::uint64_t counter) {
	return path + std::string(temporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(ownStart()) + "-" + std::to_string(counter);
}

std::uint64_t zy::io::removeStaleTemporaries(const std::string& folder) {
	if (folder.find('\0') != std::string::npos) return 0;
	const int fd = openUnfollowed(folder);
	if (fd < 0) return 0;
	DIR* listing = ::fdopendir(fd);
	if (!listing) {
		::close(fd);
		return 0;
	}
	const std::int64_t now = std::time(nullptr);
	std::uint64_t removed = 0;
	while (const dirent* entry = ::readdir(listing)) {
		const auto writer = temporaryWriter(entry->d_name);
		if (!writer || isOwn(*writer)) continue;
		// Only a regular file is a temporary: a link of that name is left, and what it leads to.
		struct stat info;
		if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
		if (now - static_cast<std::int64_t>(info.st_mtim.tv_sec) < staleTemporarySeconds || writerRuns(*writer)) continue;
		if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
	}
	::closedir(listing);
	if (removed) ZY_LOG_INFO("Removed {} temporary files that ended runs left under {}", removed, folder);
	return removed;
}

void zy::io::sweepTemporariesOnce(const std::string& folder) {
	{
		std::lock_guard lock(sweptMutex);
		if (!swept.insert(lexical(folder).string()).second) return;
	}
	removeStaleTemporaries(folder);
}
