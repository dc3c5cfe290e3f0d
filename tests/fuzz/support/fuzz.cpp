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

	// An open that succeeded: where did it really lead? Hands the descriptor on.
	int checked(int fd, const char* name) {
		if (fd < 0 || !watching.load(std::memory_order_relaxed)) return fd;
		char link[PATH_MAX + 1];
		char proc[64];
		std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
		const ssize_t length = ::readlink(proc, link, PATH_MAX);
		if (length <= 0) return fd;
		link[length] = '\0';
		if (std::strncmp(link, realRoot, std::strlen(realRoot)) == 0) return fd;
		std::fprintf(stderr, "==FUZZ== opened %s (as \"%s\"), outside the data root %s\n", link, name ? name : "", realRoot);
		std::abort();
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
}

// The terminal history keeps every log line for the life of the process: over millions of runs
// that is gigabytes, and memory kept by every run. In these programs the library's log lines
// land here instead, after reaching standard output and the console list (emptied after
// every run).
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
