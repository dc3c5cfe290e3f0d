#include <zy/utils/io/file.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/temporaries.h>
#include <zy/ext/zlib/zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <type_traits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
	std::string systemError() { return std::strerror(errno); }

	// What a name that is no regular file leads to, as its refusal says it.
	std::string kindRefusal(mode_t mode) {
		if (S_ISDIR(mode)) return "a folder, not a file";
		if (S_ISFIFO(mode)) return "a pipe, not a regular file";
		if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
		if (S_ISSOCK(mode)) return "a socket, not a regular file";
		return "not a regular file";
	}

	// Where the open descriptor really leads, links resolved; empty when the system cannot tell.
	std::string openedPath(int fd, const std::string& path) {
		char link[PATH_MAX + 1];
		const std::string proc = "/proc/self/fd/" + std::to_string(fd);
		ssize_t length = ::readlink(proc.c_str(), link, PATH_MAX);
		if (length > 0) return std::string(link, static_cast<std::size_t>(length));
		char* real = ::realpath(path.c_str(), nullptr);
		if (!real) return "";
		std::string resolved = real;
		std::free(real);
		return resolved;
	}

	// Files refused by their size, each named once: every later read of the same file at the same
	// size is refused the same way (a region's chunks all ask for their one ground image).
	std::mutex refusedSizesMutex;
	std::set<std::string> refusedSizes;

	void refuseSize(const std::string& path, std::uint64_t size, const pod::ReadBound& bound) {
		{
			std::lock_guard lock(refusedSizesMutex);
			if (!refusedSizes.insert(path + '\0' + std::to_string(size) + '\0' + std::to_string(bound.bytes)).second) return;
		}
		ZY_LOG_ERROR("Error: Could not read file: {}: {}", path, zy::io::sizeRefusal(size, bound));
	}

	// Reads a whole uncompressed file within the bound; the size is learnt first, so that a file
	// past the bound is refused before anything is read and the bytes are allocated once.
	template <typename Bytes>
	bool readPlainInto(const std::string& path, Bytes& out, const pod::ReadBound& bound) {
		std::uint64_t size = 0;
		const int fd = zy::io::openWithin(path, bound, size);
		if (fd < 0) return false;
		// Read straight into the buffer sized from the file; a file that grew meanwhile is read on.
		out.resize(static_cast<std::size_t>(size));
		std::size_t filled = 0;
		char probe[4096];
		for (;;) {
			bool full = filled == out.size();
			ssize_t got = full ? ::read(fd, probe, sizeof probe) : ::read(fd, out.data() + filled, out.size() - filled);
			if (got < 0 && errno == EINTR) continue;
			if (got < 0) {
				ZY_LOG_ERROR("Error: Could not read file: {}: {}", path, systemError());
				::close(fd);
				out.clear();
				return false;
			}
			if (got == 0) break;
			if (full) out.insert(out.end(), probe, probe + got);
			filled += static_cast<std::size_t>(got);
			if (filled > bound.bytes) {
				refuseSize(path, filled, bound);
				::close(fd);
				out.clear();
				return false;
			}
		}
		out.resize(filled);
		::close(fd);
		return true;
	}

	template <typename Bytes>
	bool verify(const std::string& path, const std::string& hash, Bytes& bytes) {
		if (hash.empty()) return true;
		auto got = zy::io::sha256(bytes.data(), bytes.size());
		if (got == hash) return true;
		ZY_LOG_ERROR("Error: Hash mismatch for file {}; expecting {}, got {}", path, hash, got);
		bytes.clear();
		return false;
	}

	// The common road of the reads; false when the file could not be read or verified.
	template <typename Bytes>
	bool readInto(const std::string& path, const std::string& hash, bool lz4IsCompressed, Bytes& out, const pod::ReadBound& bound) {
		// Checked before sanitizing, which would fold the address's "//".
		if (zy::io::isRemote(path)) {
			ZY_LOG_ERROR("Error: Could not open file: {}: a remote address is read through the download cache only", path);
			return false;
		}
		auto p = zy::io::sanitize(path, "");
		auto ext = zy::io::extension(p);
		bool read = false;
		if (ext == "gz" || (ext == "lz4" && lz4IsCompressed)) {
			zy::io::Buffer content;
			if (ext == "gz") read = ext::zlib::decompressFromFile(p, content, bound.bytes);
			else ZY_LOG_ERROR("unsupported compression format requested: {}", ext);
			if constexpr (std::is_same_v<Bytes, zy::io::Buffer>) out.swap(content);
			else out.assign(content.begin(), content.end());
		} else {
			if (!readPlainInto(p, out, bound)) return false;
			read = true;
		}
		// A failed decompression still meets the digest check, which then names the file.
		return verify(p, hash, out) && read;
	}

	// The digest of a plain file, read a piece at a time: it needs no memory for the file's size,
	// only the time to read it; a file past the bound is refused by its size.
	std::string plainDigest(const std::string& path, const pod::ReadBound& bound) {
		std::uint64_t size = 0;
		const int fd = zy::io::openWithin(path, bound, size);
		if (fd < 0) return "";
		zy::io::Sha256 digest;
		char block[16384];
		for (;;) {
			const ssize_t got = ::read(fd, block, sizeof block);
			if (got < 0 && errno == EINTR) continue;
			if (got < 0) {
				ZY_LOG_ERROR("Error: Could not read file: {}: {}", path, systemError());
				::close(fd);
				return "";
			}
			if (got == 0) break;
			digest.add(block, static_cast<std::uint64_t>(got));
		}
		::close(fd);
		return digest.finish();
	}

	std::atomic<std::uint64_t> temporaryCounter{0};

	bool writeAll(int fd, const std::uint8_t* data, std::uint64_t size) {
		while (size > 0) {
			ssize_t put = ::write(fd, data, std::min<std::uint64_t>(size, 1u << 30));
			if (put < 0 && errno == EINTR) continue;
			if (put <= 0) return false;
			data += put;
			size -= static_cast<std::uint64_t>(put);
		}
		return true;
	}
}

namespace {
	// Opens a name to write without following a link at it, and checks what was opened: a
	// regular file with no other name (a hard link would carry the write elsewhere), still
	// inside the data root. -1 after an ERROR line.
	int openChecked(const std::string& path, int flags) {
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | flags, 0666);
		if (fd < 0) {
			ZY_LOG_ERROR("Error: Could not write file: {}: {}", path, errno == ELOOP ? std::string("it is a symbolic link") : systemError());
			return -1;
		}
		struct stat info;
		const std::string data = zy::io::dataRoot();
		std::string reason;
		if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) reason = "not a regular file";
		else if (info.st_nlink > 1) reason = "it has other names (hard links)";
		else if (zy::io::within(path, data) && !zy::io::confined(openedPath(fd, path))) reason = "it lies outside the data root " + data;
		if (!reason.empty()) {
			ZY_LOG_ERROR("Error: Could not write file: {}: {}", path, reason);
			::close(fd);
			return -1;
		}
		::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		return fd;
	}
}

int zy::io::openForWriting(const std::string& path, bool* taken) {
	if (taken) *taken = false;
	if (!zy::io::writable(path)) return -1;
	const int fd = openChecked(path, 0);
	if (fd < 0) return -1;
	// A file system without locks (EINVAL, ENOLCK) is written as before: unguarded.
	if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
		::close(fd);
		if (taken) *taken = true;
		else ZY_LOG_ERROR("Error: Could not write file: {}: another process is writing it", path);
		return -1;
	}
	// Emptied only once it is known to be the file it should be, and this process's own.
	if (::ftruncate(fd, 0) != 0) {
		ZY_LOG_ERROR("Error: Could not write file: {}: {}", path, systemError());
		::close(fd);
		return -1;
	}
	return fd;
}

int zy::io::openForReading(const std::string& path, std::string& refusal) {
	refusal.clear();
	if (path.find('\0') != std::string::npos) {
		refusal = "the name holds a NUL character";
		return -1;
	}
	if (isRemote(path)) {
		refusal = "a remote address is read through the download cache only";
		return -1;
	}
	// Looked at before opening, since opening a device can do something by itself; checked
	// again on what was opened. Non-blocking, so that a FIFO that slipped in between cannot
	// make the open wait for a writer.
	struct stat info;
	if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
		refusal = kindRefusal(info.st_mode);
		return -1;
	}
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0) {
		refusal = systemError();
		return -1;
	}
	const bool examined = ::fstat(fd, &info) == 0;
	if (!examined || !S_ISREG(info.st_mode)) {
		refusal = examined ? kindRefusal(info.st_mode) : systemError();
		::close(fd);
		return -1;
	}
	// A name inside the data root must not lead out of it through a link, whatever changed
	// since the name was resolved.
	const std::string data = dataRoot();
	if (within(path, data) && !confined(openedPath(fd, path))) {
		refusal = "a symbolic link leads it outside the data root " + data;
		::close(fd);
		return -1;
	}
	::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	return fd;
}

int zy::io::openForReading(const std::string& path) {
	std::string refusal;
	const int fd = openForReading(path, refusal);
	if (fd < 0) ZY_LOG_ERROR("Error: Could not open file: {}: {}", path.substr(0, path.find('\0')), refusal);
	return fd;
}

std::string zy::io::notRegular(const std::string& path) {
	struct stat info;
	if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
	return kindRefusal(info.st_mode);
}

int zy::io::openWithin(const std::string& path, const pod::ReadBound& bound, std::uint64_t& size) {
	size = 0;
	const int fd = openForReading(path);
	if (fd < 0) return -1;
	struct stat info;
	if (::fstat(fd, &info) != 0) {
		ZY_LOG_ERROR("Error: Could not read file: {}: {}", path, systemError());
		::close(fd);
		return -1;
	}
	if (static_cast<std::uint64_t>(info.st_size) > bound.bytes) {
		refuseSize(path, static_cast<std::uint64_t>(info.st_size), bound);
		::close(fd);
		return -1;
	}
	size = static_cast<std::uint64_t>(info.st_size);
	return fd;
}

pod::ReadBound zy::io::wholeFileBound() {
	return {ext::zlib::maxSize.load(std::memory_order_relaxed), "a file read whole may take (engine.limits \"decompressed size\")"};
}

std::string zy::io::sizeRefusal(std::uint64_t size, const pod::ReadBound& bound) {
	if (size <= bound.bytes) return "";
	return "its " + std::to_string(size) + " bytes are more than the " + std::to_string(bound.bytes) + " " + bound.description;
}

bool zy::io::read(const std::string& path, const std::string& hash, Buffer& bytes, const pod::ReadBound& bound) {
	return readInto(path, hash, true, bytes, bound);
}

zy::io::Buffer zy::io::readAsBuffer(const std::string& path, const std::string& hash, const pod::ReadBound& bound) {
	Buffer bytes;
	readInto(path, hash, true, bytes, bound);
	return bytes;
}

std::string zy::io::readAsString(const std::string& path, const std::string& hash, const pod::ReadBound& bound) {
	std::string text;
	readInto(path, hash, false, text, bound);
	return text;
}

bool zy::io::readPlain(const std::string& path, std::string& text, const pod::ReadBound& bound) {
	text.clear();
	return readPlainInto(path, text, bound);
}

std::string zy::io::hash(const std::string& path) { return hash(path, {UINT64_MAX, "a digest may take (no bound)"}); }

std::string zy::io::storedHash(const std::string& path, const pod::ReadBound& bound) {
	if (isRemote(path)) return hash(path, bound);
	return plainDigest(sanitize(path, ""), bound);
}

std::string zy::io::hash(const std::string& path, const pod::ReadBound& bound) {
	const auto p = sanitize(path, "");
	const auto ext = extension(p);
	if (!isRemote(path) && ext != "gz" && ext != "lz4") return plainDigest(p, bound);
	Buffer bytes;
	// Decompressed within the bound and engine.limits "decompressed size" alike.
	if (!readInto(path, "", true, bytes, bound)) return "";
	return sha256(bytes.data(), bytes.size());
}

bool zy::io::replaceFile(const std::string& path, const void* data, std::uint64_t size) {
	if (!zy::io::writable(path)) return false;
	// What a killed run left beside the files written here goes as this run first writes here.
	const auto slash = path.find_last_of('/');
	sweepTemporariesOnce(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
	// A file the user made read-only stays as it is, even though the folder would allow a rename.
	if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
		ZY_LOG_ERROR("Error: Could not write file: {}: {}", path, systemError());
		return false;
	}
	std::string temporary;
	int fd = -1;
	for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
		temporary = temporaryName(path, temporaryCounter++);
		// A name taken already (a link among them) is passed over; the new file is checked.
		if (struct stat taken; ::lstat(temporary.c_str(), &taken) == 0) continue;
		fd = openChecked(temporary, O_EXCL);
		if (fd < 0) return false;
	}
	if (fd < 0) {
		ZY_LOG_ERROR("Error: Could not write file: {}: no temporary name is free", path);
		return false;
	}
	bool written = writeAll(fd, static_cast<const std::uint8_t*>(data), size) && ::fsync(fd) == 0;
	std::string reason = written ? "" : systemError();
	if (::close(fd) != 0 && written) {
		written = false;
		reason = systemError();
	}
	if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
		written = false;
		reason = systemError();
	}
	if (!written) {
		::unlink(temporary.c_str());
		ZY_LOG_ERROR("Error: Could not write file: {}: {}", path, reason);
	}
	return written;
}

std::uint64_t zy::io::write(const std::string& path, const void* data, std::uint64_t size) {
	auto p = sanitize(path, "");
	auto ext = extension(p);
	if (ext == "gz" || ext == "lz4") return compress(p, data, size);
	return replaceFile(p, data, size) ? size : 0;
}

std::uint64_t zy::io::compress(const std::string& path, const void* data, std::uint64_t size) {
	auto ext = extension(path);
	if (ext == "gz") return ext::zlib::compressToFile(path, data, size);
	ZY_LOG_ERROR("unsupported compression format requested: {}", ext);
	return 0;
}

zy::io::Buffer zy::io::decompress(const std::string& path) {
	auto ext = extension(path);
	if (ext == "gz") return ext::zlib::decompressFromFile(path);
	ZY_LOG_ERROR("unsupported compression format requested: {}", ext);
	return {};
}
