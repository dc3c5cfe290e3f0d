#include "fuzz.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zy/engine/object/hooks.h>
#include <zy/engine/scene/scene.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>

namespace {
	std::atomic<bool> watching{false};
	// The data root's real location with a trailing "/", taken once: nothing may change it.
	char realRoot[PATH_MAX + 2];

	const std::string& artifactPrefix();

	// The run's folder: the data root "data/" and, beside it, "outside/" for what must stay out of reach.
	struct Folder {
		std::string path;
		Folder() {
			std::string pattern = (std::filesystem::temp_directory_path() / "zy-fuzz-XXXXXX").string();
			if (!::mkdtemp(pattern.data())) std::abort();
			path = pattern + "/";
			std::filesystem::create_directories(path + "data");
			std::filesystem::create_directories(path + "outside");
			if (!::realpath((path + "data").c_str(), realRoot)) std::abort();
			std::strcat(realRoot, "/");
			// Taken now, before any run is watched: it reads a file of its own.
			artifactPrefix();
		}
		~Folder() {
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
	};

	const Folder& folder() {
		static Folder made;
		return made;
	}

	// Where libFuzzer writes what it finds ("-artifact_prefix=", else the working folder): its
	// reproducers are written from inside a watched run when that run crashes, and must be let through.
	const std::string& artifactPrefix() {
		static const std::string prefix = [] {
			std::string arguments;
			std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
			arguments.assign(std::istreambuf_iterator<char>(cmdline), {});
			std::string given = "./";
			for (std::size_t at = 0; at < arguments.size(); at = arguments.find('\0', at) + 1) {
				const std::string argument = arguments.c_str() + at;
				if (argument.starts_with("-artifact_prefix=")) given = argument.substr(17);
				if (arguments.find('\0', at) == std::string::npos) break;
			}
			// The folder part resolved, the name part (if any) kept as a prefix of file names.
			const auto slash = given.find_last_of('/');
			const std::string folder = slash == std::string::npos ? "." : given.substr(0, slash + 1);
			char resolved[PATH_MAX + 1];
			if (!::realpath(folder.c_str(), resolved)) return std::string("\n"); // matches no path
			return std::string(resolved) + "/" + (slash == std::string::npos ? given : given.substr(slash + 1));
		}();
		return prefix;
	}

	bool inside(const char* path) {
		return std::strncmp(path, realRoot, std::strlen(realRoot)) == 0 || std::strncmp(path, artifactPrefix().c_str(), artifactPrefix().size()) == 0;
	}

	[[noreturn]] void finding(const char* what, const char* path, const char* name) {
		// The crash handler writes the reproducer through the same functions: stop watching first.
		watching.store(false, std::memory_order_relaxed);
		std::fprintf(stderr, "==FUZZ== %s %s (as \"%s\"), outside the data root %s\n", what, path, name ? name : "", realRoot);
		std::abort();
	}

	// An open that succeeded: where did it really lead? Hands the descriptor on.
	int checked(int fd, const char* name) {
		if (fd < 0 || !watching.load(std::memory_order_relaxed)) return fd;
		char link[PATH_MAX + 1];
		char proc[64];
		std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
		const ssize_t length = ::readlink(proc, link, PATH_MAX);
		if (length <= 0) return fd;
		link[length] = '\0';
		// What the kernel says of processes (when one started, for the temporaries' names) is read
		// from /proc under names no data gives.
		if (std::strncmp(link, "/proc/", 6) == 0) return fd;
		// The data root's own folder is opened too (a walk down from it), named without its slash.
		if (!inside(link) && !inside((std::string(link) + "/").c_str())) finding("opened", link, name);
		return fd;
	}

	// A name about to be made, moved, linked or removed: its folder, links resolved, must lie
	// inside the data root (the name itself is what changes, so it is not followed).
	void checkName(int directory, const char* name, const char* what) {
		if (!name || !watching.load(std::memory_order_relaxed)) return;
		std::string full = name;
		if (!full.starts_with("/")) {
			char base[PATH_MAX + 1];
			char proc[64];
			if (directory == AT_FDCWD) std::snprintf(proc, sizeof proc, "/proc/self/cwd");
			else std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", directory);
			const ssize_t length = ::readlink(proc, base, PATH_MAX);
			if (length <= 0) return;
			base[length] = '\0';
			full = std::string(base) + "/" + full;
		}
		while (full.size() > 1 && full.back() == '/') full.pop_back();
		const auto slash = full.find_last_of('/');
		const std::string folder = full.substr(0, slash == 0 ? 1 : slash);
		char resolved[PATH_MAX + 1];
		// A folder that does not exist cannot take the name: the call fails by itself.
		if (!::realpath(folder.c_str(), resolved)) return;
		std::string target = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + full.substr(slash + 1);
		if (!inside(target.c_str()) && !inside((target + "/").c_str())) finding(what, target.c_str(), name);
	}

	template <typename F>
	F next(const char* symbol) {
		return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
	}

	using Open = int (*)(const char*, int, ...);
	using OpenAt = int (*)(int, const char*, int, ...);
	using FileOpen = FILE* (*)(const char*, const char*);

	mode_t modeOf(int flags, va_list arguments) {
		return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
	}

	FILE* checkedFile(FILE* file, const char* name) {
		if (file) checked(fileno(file), name);
		return file;
	}
}

// Every way a file gets opened, the engine's and its libraries' alike, passes here first.
extern "C" {
	int open(const char* name, int flags, ...) {
		va_list arguments;
		va_start(arguments, flags);
		const mode_t mode = modeOf(flags, arguments);
		va_end(arguments);
		static const auto real = next<Open>("open");
		return checked(real(name, flags, mode), name);
	}
	// On 64-bit systems the two are one function under two names.
	int open64(const char* name, int flags, ...) {
		va_list arguments;
		va_start(arguments, flags);
		const mode_t mode = modeOf(flags, arguments);
		va_end(arguments);
		return open(name, flags, mode);
	}
	int openat(int directory, const char* name, int flags, ...) {
		va_list arguments;
		va_start(arguments, flags);
		const mode_t mode = modeOf(flags, arguments);
		va_end(arguments);
		static const auto real = next<OpenAt>("openat");
		return checked(real(directory, name, flags, mode), name);
	}
	FILE* fopen(const char* name, const char* mode) {
		static const auto real = next<FileOpen>("fopen");
		return checkedFile(real(name, mode), name);
	}
	FILE* fopen64(const char* name, const char* mode) {
		static const auto real = next<FileOpen>("fopen64");
		return checkedFile(real(name, mode), name);
	}

	// Writes that open nothing: names made, moved, linked or removed.
	int rename(const char* from, const char* to) {
		checkName(AT_FDCWD, from, "moved");
		checkName(AT_FDCWD, to, "moved to");
		static const auto real = next<int (*)(const char*, const char*)>("rename");
		return real(from, to);
	}
	int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
		checkName(fromDirectory, from, "moved");
		checkName(toDirectory, to, "moved to");
		static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
		return real(fromDirectory, from, toDirectory, to);
	}
	int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
		checkName(fromDirectory, from, "moved");
		checkName(toDirectory, to, "moved to");
		static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
		return real(fromDirectory, from, toDirectory, to, flags);
	}
	int link(const char* from, const char* to) {
		checkName(AT_FDCWD, to, "linked");
		static const auto real = next<int (*)(const char*, const char*)>("link");
		return real(from, to);
	}
	int symlink(const char* from, const char* to) {
		checkName(AT_FDCWD, to, "linked");
		static const auto real = next<int (*)(const char*, const char*)>("symlink");
		return real(from, to);
	}
	int mkdir(const char* name, mode_t mode) {
		checkName(AT_FDCWD, name, "made folder");
		static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
		return real(name, mode);
	}
	int mkdirat(int directory, const char* name, mode_t mode) {
		checkName(directory, name, "made folder");
		static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
		return real(directory, name, mode);
	}
	int unlink(const char* name) {
		checkName(AT_FDCWD, name, "removed");
		static const auto real = next<int (*)(const char*)>("unlink");
		return real(name);
	}
	int unlinkat(int directory, const char* name, int flags) {
		checkName(directory, name, "removed");
		static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
		return real(directory, name, flags);
	}
	int rmdir(const char* name) {
		checkName(AT_FDCWD, name, "removed");
		static const auto real = next<int (*)(const char*)>("rmdir");
		return real(name);
	}
	int remove(const char* name) {
		checkName(AT_FDCWD, name, "removed");
		static const auto real = next<int (*)(const char*)>("remove");
		return real(name);
	}
	int truncate(const char* name, off_t length) {
		checkName(AT_FDCWD, name, "truncated");
		static const auto real = next<int (*)(const char*, off_t)>("truncate");
		return real(name, length);
	}
}

// The terminal history keeps thousands of log lines: over millions of runs that is time spent
// on lines nobody reads. In these programs the library's log lines land here instead, after
// reaching standard output and the console list (emptied after every run).
void zy::IoStream::pushHistory(const std::string&) {}

const std::string& zy::fuzz::dataRoot() {
	static const std::string root = folder().path + "data/";
	return root;
}

const std::string& zy::fuzz::outside() {
	static const std::string beside = folder().path + "outside/";
	return beside;
}

std::string zy::fuzz::put(const std::string& name, std::string_view bytes) {
	const std::string path = name.starts_with("/") ? name : dataRoot() + name;
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	return path;
}

void zy::fuzz::watchOpens(bool watch) {
	watching.store(watch, std::memory_order_relaxed);
}

void zy::fuzz::reset() {
	zy::thread::terminate();
	zy::scene::destroy();
	zy::instantiator::collect();
	zy::hooks.removeHooks();
	zy::console::clear();
}
