#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/string/utf8.h>

namespace zy {
	// Unicode text held as UTF-8 bytes; its length is its byte count. Every constructor starts
	// empty and appends like the matching parse; parse and += append:
	// - char: the bytes as they are (a std::string keeps its zero bytes);
	// - unsigned char: decoded as UTF-8, each character re-encoded;
	// - unsigned short, wchar_t, unsigned int: each unit is one code point (16-bit surrogate
	//   pairs are not combined).
	// A code point that cannot be stored (zero, a high surrogate, above 0x10FFFF) is dropped.
	// Pointer forms stop at the first zero unit; a null pointer is logged and appends nothing.
	class String {
	public:
		using Bytes = std::basic_string<unsigned char>;

		String() = default;
		String(char unit);
		String(const char* units);
		String(const std::string& units);
		String(unsigned char unit);
		String(const unsigned char* units);
		String(const Bytes& units);
		String(unsigned short unit);
		String(const unsigned short* units);
		String(const std::basic_string<unsigned short>& units);
		String(wchar_t unit);
		String(const wchar_t* units);
		String(const std::wstring& units);
		String(unsigned int unit);
		String(const unsigned int* units);
		String(const std::basic_string<unsigned int>& units);

		void parse(char unit);
		void parse(const char* units);
		void parse(const std::string& units);
		void parse(unsigned char unit);
		void parse(const unsigned char* units);
		void parse(const Bytes& units);
		void parse(unsigned short unit);
		void parse(const unsigned short* units);
		void parse(const std::basic_string<unsigned short>& units);
		void parse(wchar_t unit);
		void parse(const wchar_t* units);
		void parse(const std::wstring& units);
		void parse(unsigned int unit);
		void parse(const unsigned int* units);
		void parse(const std::basic_string<unsigned int>& units);

		void operator+=(char unit) { parse(unit); }
		void operator+=(unsigned char unit) { parse(unit); }
		void operator+=(unsigned short unit) { parse(unit); }
		void operator+=(wchar_t unit) { parse(unit); }
		void operator+=(unsigned int unit) { parse(unit); }

		Bytes& getString() { return bytes; }
		const Bytes& getString() const { return bytes; }
		unsigned char* c_str() { return bytes.data(); }
		const unsigned char* c_str() const { return bytes.c_str(); }

		// Byte-wise removal from the end (not character-wise); removing from empty text does nothing.
		String& operator--();
		String& operator-=(std::uint64_t count);
		// The text as it was (read as UTF-8), then the last byte removed.
		String operator--(int);

		// The bytes up to the first zero byte.
		operator std::string() const;
		// UTF-16 where wchar_t has 16 bits, UTF-32 where it has 32; it ends at the first zero.
		operator std::wstring() const;

	private:
		Bytes bytes;
	};

	namespace detail {
		// Decodes UTF-8 bytes into units of `Unit`: one unit per code point, or a surrogate pair
		// for code points above 0xFFFF when `Unit` has 16 bits. Stops at a zero code point;
		// values that are no Unicode scalar (from invalid bytes) become U+FFFD.
		template <typename Unit>
		std::basic_string<Unit> wideUnits(const String::Bytes& bytes) {
			std::basic_string<Unit> units;
			for (auto it = bytes.begin(); it != bytes.end();) {
				std::uint32_t codepoint = 0;
				it = zy::locale::Utf8::decode(it, bytes.end(), codepoint, 0);
				if (codepoint == 0) break;
				if (codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) codepoint = 0xFFFD;
				if (sizeof(Unit) == 2 && codepoint >= 0x10000) {
					units += static_cast<Unit>(0xD800 + ((codepoint - 0x10000) >> 10));
					units += static_cast<Unit>(0xDC00 + ((codepoint - 0x10000) & 0x3FF));
				} else {
					units += static_cast<Unit>(codepoint);
				}
			}
			return units;
		}
	}
}
