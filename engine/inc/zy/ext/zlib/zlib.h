#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/io/file.h>

namespace ext::zlib {
	// Size of the chunks a gzip file is read in.
	extern std::uint64_t bufferSize;

	// Writes the bytes as a gzip file (default level), replacing it whole; the size of the
	// file afterwards, 0 when it could not be written.
	std::uint64_t compressToFile(const std::string& path, const void* data, std::uint64_t size);
	// The decompressed content of a gzip file (non-gzip content passes through unchanged);
	// empty when it cannot be opened or its data is corrupt or truncated.
	zy::io::Buffer decompressFromFile(const std::string& path);
	// The same, telling an unreadable or corrupt file (false) from an empty one. Content that
	// would grow past `limit` bytes fails the read (after an ERROR line) as soon as it does.
	bool decompressFromFile(const std::string& path, zy::io::Buffer& content, std::uint64_t limit = UINT64_MAX);
}
