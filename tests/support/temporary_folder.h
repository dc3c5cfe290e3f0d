#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zy::test {
	// A fresh folder under the system's temporary folder, removed with everything in it.
	// path() ends without a slash; file(name) joins a name onto it.
	class TemporaryFolder {
	public:
		TemporaryFolder() {
			std::string pattern = (std::filesystem::temp_directory_path() / "zy-test-XXXXXX").string();
			if (::mkdtemp(pattern.data())) folder = pattern;
			else ADD_FAILURE() << "cannot create a temporary folder";
		}
		~TemporaryFolder() {
			std::error_code ec;
			std::filesystem::remove_all(folder, ec);
		}
		TemporaryFolder(const TemporaryFolder&) = delete;
		TemporaryFolder& operator=(const TemporaryFolder&) = delete;

		const std::string& path() const { return folder; }
		std::string file(const std::string& name) const { return folder + "/" + name; }

		// Writes raw bytes, bypassing the engine's file functions.
		std::string put(const std::string& name, const std::string& bytes) const {
			auto path = file(name);
			std::ofstream(path, std::ios::binary) << bytes;
			return path;
		}
		static std::string get(const std::string& path) {
			std::ifstream in(path, std::ios::binary);
			return std::string(std::istreambuf_iterator<char>(in), {});
		}

	private:
		std::string folder;
	};

	// Sets a file's times an hour back (a link's own, not its target's): older than any write in
	// progress.
	inline void age(const std::string& path) {
		timespec times[2];
		::clock_gettime(CLOCK_REALTIME, &times[0]);
		times[0].tv_sec -= 3600;
		times[1] = times[0];
		EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
	}

	// Runs f and returns what it printed on standard output (every log line goes there).
	template <typename F>
	std::string stdoutOf(F&& f) {
		testing::internal::CaptureStdout();
		f();
		return testing::internal::GetCapturedStdout();
	}
}
