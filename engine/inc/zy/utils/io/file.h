#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace zy::io {
	// A file's bytes, stored through the engine allocator.
	using Buffer = zy::stl::vector<std::uint8_t>;

	// The whole file (decompressed when its extension is "gz"), checked against the
	// expected lower-case SHA-256 digest of those bytes unless hash is empty. Empty on
	// any failure, each logged at ERROR. readAsString reads ".lz4" files as they are.
	Buffer readAsBuffer(const std::string& path, const std::string& hash);
	std::string readAsString(const std::string& path, const std::string& hash);
	// As readAsBuffer, for a file read whole whose format bounds nothing itself: a file larger than
	// the bound on a file's bytes in memory (engine.limits "decompressed size", ext::zlib::maxSize)
	// is refused by its size, before anything is read, with an ERROR line; so is a compressed
	// one that would decompress past it.
	Buffer readWithinLimit(const std::string& path, const std::string& hash);

	// Writes the bytes, gzip-compressed when the extension is "gz". The file is replaced
	// whole (written beside it under a temporary name, then renamed), so a crash or a full
	// disk never leaves it half-written. Returns the bytes written (for ".gz", the size on
	// disk), or 0 when nothing was written. No folder is created.
	std::uint64_t write(const std::string& path, const void* data, std::uint64_t size);

	// The SHA-256 digest of the file's (decompressed) content; empty when it cannot be read.
	std::string hash(const std::string& path);

	// By the path's extension: "gz" is gzip; anything else is refused (0 or empty, ERROR line).
	std::uint64_t compress(const std::string& path, const void* data, std::uint64_t size);
	Buffer decompress(const std::string& path);

	// Opens a local file for reading and returns its descriptor, or -1 after an ERROR line.
	// Refused: a name holding a NUL character or a remote address, anything but a regular
	// file (a FIFO or a device is never read), and a name inside the data root whose real
	// location, links followed, lies outside it. Every file read goes through here.
	int openForReading(const std::string& path);

	// Whether a file may be written under this name: no NUL character, no remote address, and
	// for a name inside the data root a folder that really lies inside it (links followed). A
	// refused folder is named in one ERROR line, the first time only.
	bool writable(const std::string& path);

	// Opens a file to write piece by piece (a log), emptied, after the checks of writable; a
	// link at the name is not followed, and only a regular file with no other name is written.
	// The descriptor, or -1 after an ERROR line. Every file the engine writes is opened here or
	// written by replaceFile, which makes the same checks.
	int openForWriting(const std::string& path);

	// Writes the bytes exactly as given, replacing the file whole through a temporary file
	// in the same folder. False (after an ERROR line) when anything failed; the old file,
	// if any, is then left as it was. A link at the name is replaced, never followed.
	bool replaceFile(const std::string& path, const void* data, std::uint64_t size);

	// Removes, in the folder and below, the temporary files of replaceFile whose process has
	// ended: a process killed between writing and renaming leaves one behind. Their names carry
	// a mark of the engine's own, "<name>.zy-partial-<pid>-<n>", so no file of the user's is taken
	// for one; those of running processes are left alone. Start-up calls it on the folders the
	// engine writes into only. Returns how many were removed.
	std::uint64_t removeStaleTemporaries(const std::string& folder);
}
