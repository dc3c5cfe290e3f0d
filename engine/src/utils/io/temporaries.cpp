#include <zy/utils/io/temporaries.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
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

	// The process that wrote a temporary by its name; 0 for any other name.
	pid_t temporaryWriter(std::string_view name) {
		const auto marker = name.rfind(temporaryMark);
		if (marker == std::string_view::npos || marker == 0) return 0;
		const auto rest = name.substr(marker + temporaryMark.size());
		const auto dash = rest.find('-');
		if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
		if (dash > 9) return 0; // no process number is that long
		pid_t pid = 0;
		for (char c : rest.substr(0, dash)) pid = pid * 10 + (c - '0');
		return pid;
	}

	// A process that exists but is not ours to signal runs all the same.
	bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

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
		const auto& data = zy::io::root.empty() ? std::string(".") : zy::io::root;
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
	return path + std::string(temporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter);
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
		const pid_t writer = temporaryWriter(entry->d_name);
		if (writer <= 0 || writer == ::getpid()) continue;
		// Only a regular file is a temporary: a link of that name is left, and what it leads to.
		struct stat info;
		if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
		if (now - static_cast<std::int64_t>(info.st_mtim.tv_sec) < staleTemporarySeconds || processRuns(writer)) continue;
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
