#pragma once
// The forms a name in the data root may take besides a good file: empty, a sparse file past every
// bound, garbage, and names that hold no readable file at all. Both file-kind sweeps put each
// form in place of every kind of file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace test::fileVariant {
	enum class Variant { empty, sparse, garbage, pipe, folder, locked, loop, device };

	// The reason a variant's error line gives; empty for any.
	inline const char* reasonOf(Variant variant) {
		switch (variant) {
			case Variant::sparse: return "its 4294967296 bytes are more than the ";
			case Variant::pipe: return "a pipe, not a regular file";
			case Variant::folder: return "a folder, not a file";
			case Variant::locked: return "permission denied";
			case Variant::loop: return "too many levels of symbolic links";
			case Variant::device: return "a device, not a regular file";
			default: return "";
		}
	}

	// Puts the variant at `path`, in place of whatever was there. A locked file is left readable:
	// the caller takes its permissions away when it is ready to.
	inline void put(Variant variant, const std::string& path) {
		std::filesystem::remove(path);
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		switch (variant) {
			case Variant::pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
			case Variant::folder: std::filesystem::create_directory(path); break;
			case Variant::loop: std::filesystem::create_symlink(std::filesystem::path(path).filename(), path); break;
			case Variant::device: std::filesystem::create_symlink("/dev/zero", path); break;
			default: {
				std::ofstream(path, std::ios::binary) << (variant == Variant::garbage || variant == Variant::locked ? "this is no file of its kind, only words\n" : "");
				if (variant == Variant::sparse) std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
			}
		}
	}
}
