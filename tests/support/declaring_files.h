#pragma once

// Small files that declare far more than they hold, for the tests of what each decoder takes
// from what a file says of itself.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace test::declaring {
	inline std::string bigEndian(std::uint32_t value) {
		return {char(value >> 24), char(value >> 16 & 0xff), char(value >> 8 & 0xff), char(value & 0xff)};
	}

	// One PNG chunk: its length as declared (the data's own unless given), type, data and CRC.
	inline std::string pngChunk(const std::string& type, const std::string& data, std::int64_t declared = -1) {
		const std::string body = type + data;
		const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
		return bigEndian(declared < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(declared)) + body + bigEndian(crc);
	}

	// The signature and the header of an 8-bit RGBA image of the given size.
	inline std::string pngStart(std::uint32_t width = 1, std::uint32_t height = 1) {
		return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5));
	}

	// 57 bytes: a 1x1 image's start and a chunk of `type` that declares 2^31 - 1 bytes, of which
	// the file holds 16 (the CRC's four among them).
	inline std::string pngDeclaringAChunkOf(const std::string& type) {
		return pngStart() + bigEndian(0x7fffffff) + type + std::string("Comment\0abcdefgh", 16);
	}

	// zlib's stream of `bytes`.
	inline std::string deflated(const std::string& bytes);

	// An image of the given size by its header, whose image data holds one empty row: a decoder
	// that trusts the header takes width x height x 4 bytes before it finds the data short.
	inline std::string pngDeclaringASizeOf(std::uint32_t width, std::uint32_t height) {
		return pngStart(width, height) + pngChunk("IDAT", deflated(std::string(1, '\0'))) + pngChunk("IEND", "");
	}

	// zlib's stream of `bytes`.
	inline std::string deflated(const std::string& bytes) {
		uLongf size = compressBound(static_cast<uLong>(bytes.size()));
		std::string out(size, '\0');
		::compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()));
		out.resize(size);
		return out;
	}

	// Ogg pages carry a CRC of their own (the polynomial 0x04c11db7, most significant bit first,
	// over the page with its checksum field zero): the page that starts at `at` gets it anew.
	inline void reckonOggPage(std::string& bytes, std::size_t at) {
		const std::size_t segments = static_cast<std::uint8_t>(bytes[at + 26]);
		std::size_t length = 27 + segments;
		for (std::size_t i = 0; i < segments; ++i) length += static_cast<std::uint8_t>(bytes[at + 27 + i]);
		for (std::size_t i = 22; i < 26; ++i) bytes[at + i] = 0;
		std::uint32_t crc = 0;
		for (std::size_t i = 0; i < length && at + i < bytes.size(); ++i) {
			crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << 24;
			for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
		}
		for (int i = 0; i < 4; ++i) bytes[at + 22 + i] = static_cast<char>(crc >> (8 * i));
	}

	// One Ogg page of stream 1: its lacing values and the bytes they measure.
	inline std::string oggPageOf(const std::string& lacing, const std::string& body, std::uint32_t sequence, char flags, std::uint64_t granule = 0) {
		std::string page = std::string("OggS\0", 5) + flags;
		for (int i = 0; i < 8; ++i) page += static_cast<char>(granule >> (8 * i));
		for (std::uint32_t value : {1u, sequence, 0u})
			for (int i = 0; i < 4; ++i) page += static_cast<char>(value >> (8 * i));
		page += static_cast<char>(lacing.size());
		page += lacing + body;
		reckonOggPage(page, 0);
		return page;
	}

	// One Ogg page of stream 1 holding whole packets.
	inline std::string oggPage(const std::vector<std::string>& packets, std::uint32_t sequence, char flags, std::uint64_t granule = 0) {
		std::string lacing, body;
		for (const auto& packet : packets) {
			std::size_t left = packet.size();
			for (; left >= 255; left -= 255) lacing += '\xff';
			lacing += static_cast<char>(left);
			body += packet;
		}
		return oggPageOf(lacing, body, sequence, flags, granule);
	}

	// Ogg pages of stream 1 holding `packets` however long, from page `sequence` on (left at the
	// next one): 255 lacing values a page, a packet that does not fit going on in the next.
	inline std::string oggPages(const std::vector<std::string>& packets, std::uint32_t& sequence) {
		std::string out, lacing, body;
		bool continued = false;
		const auto flush = [&](bool next) {
			out += oggPageOf(lacing, body, sequence++, continued ? 1 : 0);
			lacing.clear();
			body.clear();
			continued = next;
		};
		for (const auto& packet : packets)
			for (std::size_t at = 0;;) {
				const std::size_t part = std::min<std::size_t>(packet.size() - at, 255);
				lacing += static_cast<char>(part);
				body += packet.substr(at, part);
				at += part;
				if (lacing.size() == 255) flush(part == 255);
				if (part < 255) break;
			}
		if (!lacing.empty()) flush(false);
		return out;
	}

	// Bits written least significant first, as Vorbis packs them.
	class VorbisBits {
	public:
		void put(std::uint64_t value, unsigned count) {
			for (unsigned i = 0; i < count; ++i, ++used) {
				if (used % 8 == 0) bytes += '\0';
				bytes.back() = static_cast<char>(bytes.back() | ((value >> i & 1) << (used % 8)));
			}
		}
		std::string bytes;

	private:
		std::uint64_t used = 0;
	};

	// A mono Ogg Vorbis file whose setup header declares `books` codebooks of 2^22 entries each
	// (one run of 22-bit codes: twelve bytes a codebook), and ends there; its comment header
	// holds a vendor string of `vendor` bytes.
	inline std::string oggOfCodebooks(int books, std::uint32_t vendor = 0) {
		const std::string identification = std::string("\x01vorbis\0\0\0\0\x01\x22\x56\0\0", 16) + std::string(12, '\0') + "\xb8\x01";
		std::string comment = std::string("\x03vorbis", 7);
		for (int i = 0; i < 4; ++i) comment += static_cast<char>(vendor >> (8 * i));
		comment += std::string(vendor, 'v') + std::string(4, '\0') + "\x01";
		VorbisBits bits;
		bits.put(static_cast<std::uint64_t>(books - 1), 8);
		for (int b = 0; b < books; ++b) {
			bits.put(0x564342, 24);
			bits.put(1, 16);
			bits.put(1u << 22, 24);
			bits.put(1, 1);
			bits.put(21, 5);
			bits.put(1u << 22, 23);
			bits.put(0, 4);
		}
		bits.put(0, 22);
		std::uint32_t sequence = 1;
		const std::string headers = oggPages({comment, "\x05vorbis" + bits.bytes}, sequence);
		return oggPage({identification}, 0, 2) + headers + oggPage({std::string(1, '\0')}, sequence, 4, 100);
	}
}
