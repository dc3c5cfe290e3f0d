#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace pod {
	// The most bytes a file read whole may take, and what they are: `description` ends the
	// refusal's sentence "its N bytes are more than the M ...", naming the setting that sets them
	// ("a file read whole may take (engine.limits \"decompressed size\")").
	struct ReadBound {
		std::uint64_t bytes = 0;
		std::string description;
	};
}

namespace zy::io {
	// A file's bytes, stored through the engine allocator.
	using Buffer = zy::stl::vector<std::uint8_t>;

	// The bound of a file read whole whose kind has none of its own: engine.limits
	// "decompressed size" (ext::zlib::maxSize), which also bounds what gzip expands to.
	pod::ReadBound wholeFileBound();
	// Why a file of `size` bytes is not read whole under the bound ("its N bytes are more than
	// the M a file read whole may take (engine.limits ...)"); empty when it is within it.
	std::string sizeRefusal(std::uint64_t size, const pod::ReadBound& bound);

	// The whole file (decompressed when its extension is "gz"), checked against the
	// expected lower-case SHA-256 digest of those bytes unless hash is empty. Empty on
	// any failure, each logged at ERROR. readAsString reads ".lz4" files as they are.
	// A file larger than the bound is refused by its size, before anything is read, with one
	// ERROR naming it, its size and the bound, the first time only (later reads of the same file
	// at that size are refused without another line); a compressed one that would decompress
	// past the bound fails as it does.
	Buffer readAsBuffer(const std::string& path, const std::string& hash, const pod::ReadBound& bound = wholeFileBound());
	std::string readAsString(const std::string& path, const std::string& hash, const pod::ReadBound& bound = wholeFileBound());
	// As readAsBuffer, telling a file that could not be read (false, after its ERROR line) from
	// an empty one.
	bool read(const std::string& path, const std::string& hash, Buffer& bytes, const pod::ReadBound& bound = wholeFileBound());
	// A file's bytes exactly as they are (nothing decompressed, no digest), under the same bound;
	// false after an ERROR line when it could not be read.
	bool readPlain(const std::string& path, std::string& text, const pod::ReadBound& bound = wholeFileBound());

	// Writes the bytes, gzip-compressed when the extension is "gz". The file is replaced
	// whole (written beside it under a temporary name, then renamed), so a crash or a full
	// disk never leaves it half-written. Returns the bytes written (for ".gz", the size on
	// disk), or 0 when nothing was written. No folder is created.
	std::uint64_t write(const std::string& path, const void* data, std::uint64_t size);

	// The SHA-256 digest of the file's (decompressed) content; empty when it cannot be read. A
	// plain file is read piece by piece, whatever its size.
	std::string hash(const std::string& path);
	// The same for a file that is then read under the bound: one past it is refused by its size
	// (with the ERROR of the whole reads), before anything is read.
	std::string hash(const std::string& path, const pod::ReadBound& bound);
	// The digest of the file's bytes as they are stored (a ".gz" file not inflated), read piece by
	// piece under the bound: a download's digest is that of the bytes it came as.
	std::string storedHash(const std::string& path, const pod::ReadBound& bound);

	// By the path's extension: "gz" is gzip; anything else is refused (0 or empty, ERROR line).
	std::uint64_t compress(const std::string& path, const void* data, std::uint64_t size);
	Buffer decompress(const std::string& path);

	// Opens a local file for reading and returns its descriptor, or -1 after an ERROR line.
	// Refused: a name holding a NUL character or a remote address, anything but a regular
	// file (a FIFO or a device is never read), and a name inside the data root whose real
	// location, links followed, lies outside it. Every file read goes through here.
	// The refusal names what the file is when it is none to read ("a folder, not a file", "a pipe,
	// not a regular file", "a device, not a regular file"), or gives the system's reason.
	int openForReading(const std::string& path);
	// As openForReading, with nothing logged: the reason goes into `refusal`, for a reader that
	// says it in a line of its own.
	int openForReading(const std::string& path, std::string& refusal);
	// What the name leads to when it is something other than a regular file, in the words of the
	// refusals above; empty for a regular file or a name that cannot be looked up.
	std::string notRegular(const std::string& path);
	// As openForReading, for a file that is read piece by piece (a sound): its size is learnt
	// first, and a file larger than the bound is refused by it, with the ERROR of the whole reads
	// (said once for a file and its size), before anything is read. The descriptor and the size,
	// or -1 after an ERROR line.
	int openWithin(const std::string& path, const pod::ReadBound& bound, std::uint64_t& size);

	// Opens a file to write piece by piece (a log), emptied, after the checks of writable (path.h); a
	// link at the name is not followed, and only a regular file with no other name is written.
	// The descriptor, or -1 after an ERROR line. Every file the engine writes is opened here or
	// written by replaceFile, which makes the same checks.
	// The file is locked for as long as the descriptor is open (the system drops the lock when
	// the process ends, however it ends): a file another process holds open here is neither
	// emptied nor written. That gives -1 with `taken` set and no line when `taken` is given, so
	// that the caller may write elsewhere; an ERROR line otherwise.
	int openForWriting(const std::string& path, bool* taken = nullptr);

	// Writes the bytes exactly as given, replacing the file whole through a temporary file
	// in the same folder (temporaries.h names it). False (after an ERROR line) when anything
	// failed; the old file, if any, is then left as it was. A link at the name is replaced,
	// never followed. The first write of a run into a folder sweeps it of what killed runs
	// left there (sweepTemporariesOnce).
	bool replaceFile(const std::string& path, const void* data, std::uint64_t size);
}
