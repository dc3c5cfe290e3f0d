#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/log.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

std::uint64_t ext::zlib::bufferSize = 2048;
std::atomic<std::uint64_t> ext::zlib::maxSize{256ull << 20};

namespace {
	// zlib counts in 32-bit units; larger buffers go through in pieces of this size.
	constexpr std::uint64_t maxStep = 1u << 30;

	bool gzipInMemory(const std::uint8_t* data, std::uint64_t size, zy::io::Buffer& out) {
		z_stream stream{};
		// 15 window bits + 16: a gzip wrapper, as gzopen(path, "wb") writes it.
		if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
		out.resize(std::max<std::uint64_t>(deflateBound(&stream, static_cast<uLong>(size)), 64));
		std::uint64_t consumed = 0, produced = 0;
		int result = Z_OK;
		while (result != Z_STREAM_END) {
			if (stream.avail_in == 0 && consumed < size) {
				auto step = std::min(size - consumed, maxStep);
				stream.next_in = const_cast<Bytef*>(data + consumed);
				stream.avail_in = static_cast<uInt>(step);
				consumed += step;
			}
			if (produced == out.size()) out.resize(out.size() * 2);
			auto room = std::min<std::uint64_t>(out.size() - produced, maxStep);
			stream.next_out = out.data() + produced;
			stream.avail_out = static_cast<uInt>(room);
			result = deflate(&stream, consumed == size ? Z_FINISH : Z_NO_FLUSH);
			produced += room - stream.avail_out;
			if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
		}
		deflateEnd(&stream);
		out.resize(produced);
		return result == Z_STREAM_END;
	}

	// The content size a gzip file's trailer announces (modulo 2^32), or 0 when it has none or
	// announces more than deflate can expand that file to (about 1032 bytes per byte): a hint
	// for sizing the result once, which a lying file cannot turn into a large allocation.
	// Read from the descriptor already opened (and checked), without moving its offset.
	std::uint64_t announcedSize(int fd) {
		struct stat info;
		unsigned char trailer[4] = {};
		if (::fstat(fd, &info) != 0 || info.st_size < 18 || ::pread(fd, trailer, 4, info.st_size - 4) != 4) return 0;
		const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
		const std::uint64_t announced = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | std::uint64_t(trailer[3]) << 24;
		return announced <= size * 1032 ? announced : 0;
	}
}

std::uint64_t ext::zlib::compressToFile(const std::string& path, const void* data, std::uint64_t size) {
	zy::io::Buffer compressed;
	if (!gzipInMemory(static_cast<const std::uint8_t*>(data), size, compressed)) {
		ZY_LOG_ERROR("Zlib: failed to compress data for {}", path);
		return 0;
	}
	if (!zy::io::replaceFile(path, compressed.data(), compressed.size())) {
		ZY_LOG_ERROR("Zlib: failed to open file for write: {}", path);
		return 0;
	}
	return compressed.size();
}

bool ext::zlib::decompressFromFile(const std::string& path, zy::io::Buffer& content, std::uint64_t limit) {
	content.clear();
	// A few kilobytes can inflate to gigabytes: no caller may take in more than the setting allows.
	limit = std::min(limit, maxSize.load(std::memory_order_relaxed));
	// Opened by the engine's own reader, so that the file meets the same checks as any other; its
	// reason for a refusal is told in the one line.
	std::string refusal;
	const int fd = zy::io::openForReading(path, refusal);
	gzFile file = fd < 0 ? nullptr : gzdopen(fd, "rb");
	if (!file) {
		if (fd >= 0) ::close(fd);
		ZY_LOG_ERROR("Zlib: failed to open file for read: {}: {}", path, refusal.empty() ? std::string("out of memory") : refusal);
		return false;
	}
	// Deflate shrinks nothing by more than its framing (five bytes a 64 KiB block, a header): a
	// file larger than what it may inflate to, with room for that, is refused by its size before
	// anything of it is inflated.
	const std::uint64_t framing = limit / 1024 + 65536;
	const std::uint64_t largest = limit > UINT64_MAX - framing ? UINT64_MAX : limit + framing;
	if (struct stat info; ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > largest) {
		ZY_LOG_ERROR("Zlib: failed to read {}: its {} bytes are more than the {} it may inflate to", path, static_cast<std::uint64_t>(info.st_size), limit);
		gzclose_r(file);
		return false;
	}
	// Inflated straight into the result, sized once from the trailer's announcement (one byte
	// more, to see whether the content goes on) and otherwise grown geometrically from one chunk:
	// large files are neither copied chunk by chunk nor reallocated per chunk.
	const std::uint64_t chunkSize = std::clamp<std::uint64_t>(bufferSize, 1, INT_MAX);
	if (const std::uint64_t announced = announcedSize(fd); announced > 0) content.resize(std::min(announced, limit) + 1);
	std::uint64_t filled = 0;
	int read = 0;
	bool tooLarge = false;
	for (;;) {
		if (filled == content.size()) {
			if (filled > limit) {
				tooLarge = true;
				break;
			}
			// One byte past the limit is enough to tell that the content is larger.
			const std::uint64_t room = limit - filled < filled ? limit - filled + 1 : std::max(filled, chunkSize);
			content.resize(filled + std::min<std::uint64_t>(room, INT_MAX));
		}
		read = gzread(file, content.data() + filled, static_cast<unsigned>(std::min<std::uint64_t>(content.size() - filled, INT_MAX)));
		if (read <= 0) break;
		filled += static_cast<std::uint64_t>(read);
	}
	content.resize(filled);
	// A truncated stream ends like a clean one; only the error state tells them apart.
	int error = Z_OK;
	const char* message = gzerror(file, &error);
	std::string reason = message ? message : "";
	int closed = gzclose_r(file);
	if (tooLarge) {
		ZY_LOG_ERROR("Zlib: failed to read {}: it inflates to more than {} bytes", path, limit);
		content = {};
		return false;
	}
	if (read < 0 || error != Z_OK || closed != Z_OK) {
		ZY_LOG_ERROR("Zlib: failed to read {}: {}", path, reason.empty() ? "corrupt data" : reason);
		content = {};
		return false;
	}
	return true;
}

zy::io::Buffer ext::zlib::decompressFromFile(const std::string& path) {
	zy::io::Buffer content;
	decompressFromFile(path, content);
	return content;
}
