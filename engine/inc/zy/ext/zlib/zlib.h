#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <zy/utils/io/file.h>

namespace ext::zlib {
	// Size of the chunks a gzip file is read in.
	extern std::uint64_t bufferSize;
	// Most bytes one gzip file may decompress to (a setting, 256 MiB by default); a larger
	// one fails to read.
	extern std::atomic<std::uint64_t> maxSize;

	// Writes the bytes as a gzip file (default level), replacing it whole; the size of the
	// file afterwards, 0 when it could not be written.
	std::uint64_t compressToFile(const std::string& path, const void* data, std::uint64_t size);
	// The decompressed content of a gzip file (non-gzip content passes through unchanged);
	// empty when it cannot be opened, its data is corrupt or truncated, or it decompresses to
	// more than maxSize bytes.
	zy::io::Buffer decompressFromFile(const std::string& path);
	// The same, telling an unreadable or corrupt file (false) from an empty one. Content that
	// would grow past `limit` bytes, or past maxSize, fails the read (after an ERROR line) as
	// soon as it does.
	bool decompressFromFile(const std::string& path, zy::io::Buffer& content, std::uint64_t limit = UINT64_MAX);
}
