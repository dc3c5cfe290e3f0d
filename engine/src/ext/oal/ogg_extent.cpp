#include "ogg_extent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>

#include <ogg/ogg.h>

namespace {
	// A page's header, its segment table and 255 segments of 255 bytes at most.
	constexpr std::uint64_t longestPage = 27 + 255 + 255 * 255;
	// Where libvorbisfile looks for the first page: within its first read chunk.
	constexpr std::uint64_t firstPageReach = 65536;
	// How far a backward step reads.
	constexpr std::uint64_t step = 65536;

	// Up to `length` bytes from `offset`; fewer at the end of the file or on an error.
	std::vector<unsigned char> readAt(int fd, std::uint64_t offset, std::uint64_t length) {
		std::vector<unsigned char> bytes(length);
		std::uint64_t filled = 0;
		while (filled < length) {
			const ssize_t got = ::pread(fd, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
			if (got < 0 && errno == EINTR) continue;
			if (got <= 0) break;
			filled += static_cast<std::uint64_t>(got);
		}
		bytes.resize(filled);
		return bytes;
	}

	// libogg's own check of the bytes as pages: the checksum, the lengths, the version.
	class PageCheck {
	public:
		PageCheck() { ogg_sync_init(&sync); }
		~PageCheck() { ogg_sync_clear(&sync); }
		PageCheck(const PageCheck&) = delete;
		PageCheck& operator=(const PageCheck&) = delete;

		// The serial number and length of the first page within the bytes, where it starts, and
		// whether it is its stream's last.
		struct Page {
			std::uint64_t start = 0;
			std::uint64_t length = 0;
			int serial = 0;
			bool last = false;
		};
		std::optional<Page> first(const std::vector<unsigned char>& bytes, bool atStartOnly) {
			ogg_sync_reset(&sync);
			char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
			if (!buffer) return std::nullopt;
			std::memcpy(buffer, bytes.data(), bytes.size());
			ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
			std::uint64_t skipped = 0;
			for (;;) {
				ogg_page page;
				const long found = ogg_sync_pageseek(&sync, &page);
				if (found == 0) return std::nullopt;
				if (found > 0) return Page{skipped, static_cast<std::uint64_t>(found), ogg_page_serialno(&page), ogg_page_eos(&page) != 0};
				if (atStartOnly) return std::nullopt;
				skipped += static_cast<std::uint64_t>(-found);
			}
		}

	private:
		ogg_sync_state sync;
	};

	// The candidate starts of pages ("OggS") within the bytes, last first.
	std::vector<std::uint64_t> captures(const std::vector<unsigned char>& bytes) {
		std::vector<std::uint64_t> found;
		const unsigned char* data = bytes.data();
		std::size_t length = bytes.size() >= 4 ? bytes.size() - 3 : 0;
		while (length > 0) {
			const auto* letter = static_cast<const unsigned char*>(::memrchr(data, 'O', length));
			if (!letter) break;
			const auto at = static_cast<std::size_t>(letter - data);
			if (letter[1] == 'g' && letter[2] == 'g' && letter[3] == 'S') found.push_back(at);
			length = at;
		}
		return found;
	}
}

std::uint64_t ext::ogg::dataEnd(int fd, std::uint64_t size, bool* complete) {
	bool ignored = false;
	bool& ends = complete ? *complete : ignored;
	ends = false;
	PageCheck check;
	const auto opening = check.first(readAt(fd, 0, std::min(size, firstPageReach + longestPage)), false);
	if (!opening || opening->start > firstPageReach) return 0;
	// Backward in steps that overlap by three bytes, so that no "OggS" is cut in two.
	std::uint64_t end = size;
	while (end > opening->start) {
		const std::uint64_t from = end > step ? end - step : 0;
		const auto block = readAt(fd, from, end - from);
		for (const std::uint64_t at : captures(block)) {
			const std::uint64_t start = from + at;
			if (start < opening->start) break;
			const auto page = check.first(readAt(fd, start, std::min(longestPage, size - start)), true);
			if (page && page->serial == opening->serial) {
				ends = page->last;
				return start + page->length;
			}
		}
		if (from == 0 || block.size() < end - from) break;
		end = from + 3;
	}
	ends = opening->last;
	return opening->start + opening->length;
}
