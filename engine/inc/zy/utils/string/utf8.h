#pragma once

#include <array>
#include <cstdint>
#include <iterator>

namespace zy::locale {
	// How many bytes follow a lead byte. Bytes 0x80-0xBF in lead position count as whole characters.
	inline constexpr std::array<std::int32_t, 256> utf8_table = [] {
		std::array<std::int32_t, 256> table{};
		for (int byte = 0; byte < 256; ++byte)
			table[byte] = byte < 0xC0 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : byte < 0xF8 ? 3 : byte < 0xFC ? 4 : 5;
		return table;
	}();

	// What the lead and continuation markers add up to, by the number of following bytes.
	inline constexpr std::array<std::uint32_t, 6> utf32_offsets = {0x0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};

	struct Utf8 {
		// Reads one character from [begin, end) into `codepoint` and returns the position after it.
		// A character cut off by `end` gives `replacement` and returns `end`. Following bytes are
		// not checked for continuation markers (lenient decoding).
		template <typename Iterator>
		static Iterator decode(Iterator begin, Iterator end, std::uint32_t& codepoint, std::uint32_t replacement = 0) {
			if (begin == end) {
				codepoint = replacement;
				return end;
			}
			const auto following = utf8_table[static_cast<unsigned char>(*begin)];
			if (std::distance(begin, end) <= following) {
				codepoint = replacement;
				return end;
			}
			std::uint32_t sum = 0;
			for (std::int32_t i = 0; i <= following; ++i, ++begin) {
				sum += static_cast<unsigned char>(*begin);
				if (i < following) sum <<= 6;
			}
			codepoint = sum - utf32_offsets[following];
			return begin;
		}
	};
}

namespace zy {
	struct Utf8 {
		// Writes the UTF-8 bytes of one code point (0 included). A high surrogate (0xD800-0xDBFF)
		// or a value above 0x10FFFF writes `replacement` when it is not zero, else nothing.
		template <typename Output>
		static Output encode(std::uint32_t codepoint, Output output, std::uint8_t replacement = 0) {
			using Byte = unsigned char;
			if ((codepoint >= 0xD800 && codepoint <= 0xDBFF) || codepoint > 0x10FFFF) {
				if (replacement != 0) *output++ = static_cast<Byte>(replacement);
				return output;
			}
			if (codepoint < 0x80) {
				*output++ = static_cast<Byte>(codepoint);
			} else if (codepoint < 0x800) {
				*output++ = static_cast<Byte>(0xC0 | (codepoint >> 6));
				*output++ = static_cast<Byte>(0x80 | (codepoint & 0x3F));
			} else if (codepoint < 0x10000) {
				*output++ = static_cast<Byte>(0xE0 | (codepoint >> 12));
				*output++ = static_cast<Byte>(0x80 | ((codepoint >> 6) & 0x3F));
				*output++ = static_cast<Byte>(0x80 | (codepoint & 0x3F));
			} else {
				*output++ = static_cast<Byte>(0xF0 | (codepoint >> 18));
				*output++ = static_cast<Byte>(0x80 | ((codepoint >> 12) & 0x3F));
				*output++ = static_cast<Byte>(0x80 | ((codepoint >> 6) & 0x3F));
				*output++ = static_cast<Byte>(0x80 | (codepoint & 0x3F));
			}
			return output;
		}
	};
}
