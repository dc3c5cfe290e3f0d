/*
 * Builds one byte string from text units of several widths. Each constructor hands its argument to
 * the parse overload of the same type, which appends to bytes. Plain char input is copied as it
 * is, unsigned char input is decoded as UTF-8 and encoded again, and wider units are each encoded
 * as a code point. The shortening operators count bytes, not characters.
 */
#include <zy/utils/string/unicode.h>

#include <iterator>

#include <zy/utils/io/log.h>

namespace {
	using Bytes = zy::String::Bytes;

	// Stores a code point unless it is zero or cannot be encoded.
	void append(Bytes& bytes, std::uint32_t codepoint) {
		if (codepoint != 0) zy::Utf8::encode(codepoint, std::back_inserter(bytes), 0);
	}

	// Each unit stands alone, so two 16-bit units are not joined into one code point.
	template <typename Unit> void appendCodepoints(Bytes& bytes, const Unit* units, std::size_t count) {
		for (std::size_t i = 0; i < count; ++i) append(bytes, static_cast<std::uint32_t>(units[i]));
	}

	void appendUtf8(Bytes& bytes, const unsigned char* begin, const unsigned char* end) {
		while (begin != end) {
			// Starts at zero so that a sequence for which decode sets nothing adds nothing: append
			// skips zero.
			std::uint32_t codepoint = 0;
			// decode returns where the next sequence starts. The loop ends only on exact equality
			// with end, so that position must advance and must not pass end.
			begin = zy::locale::Utf8::decode(begin, end, codepoint, 0);
			append(bytes, codepoint);
		}
	}

	// Counts up to the first zero unit, so the pointer must lead to a terminated sequence.
	template <typename Unit> std::size_t lengthOf(const Unit* units) {
		return std::char_traits<Unit>::length(units);
	}

	// Guards the pointer overloads before they measure or copy: a null is logged and the string
	// stays as it was, which is empty when called from a constructor.
	bool present(const void* pointer) {
		if (pointer) return true;
		ZY_LOG_ERROR("zy::String given a null pointer; nothing appended");
		return false;
	}
}

zy::String::String(char unit) { parse(unit); }
zy::String::String(const char* units) { parse(units); }
zy::String::String(const std::string& units) { parse(units); }
zy::String::String(unsigned char unit) { parse(unit); }
zy::String::String(const unsigned char* units) { parse(units); }
zy::String::String(const Bytes& units) { parse(units); }
zy::String::String(unsigned short unit) { parse(unit); }
zy::String::String(const unsigned short* units) { parse(units); }
zy::String::String(const std::basic_string<unsigned short>& units) { parse(units); }
zy::String::String(wchar_t unit) { parse(unit); }
zy::String::String(const wchar_t* units) { parse(units); }
zy::String::String(const std::wstring& units) { parse(units); }
zy::String::String(unsigned int unit) { parse(unit); }
zy::String::String(const unsigned int* units) { parse(units); }
zy::String::String(const std::basic_string<unsigned int>& units) { parse(units); }

// No decoding here, so the bytes of a multi-byte character can be appended one at a time, and a
// zero byte is kept.
void zy::String::parse(char unit) { bytes += static_cast<unsigned char>(unit); }
void zy::String::parse(const char* units) {
	if (present(units)) parse(std::string(units));
}
void zy::String::parse(const std::string& units) { bytes.append(units.begin(), units.end()); }

// The single byte is decoded as a complete range of its own, without regard to bytes appended
// before or after it.
void zy::String::parse(unsigned char unit) { appendUtf8(bytes, &unit, &unit + 1); }
void zy::String::parse(const unsigned char* units) {
	if (present(units)) appendUtf8(bytes, units, units + lengthOf(units));
}
// Goes by size rather than by a terminator: a zero inside does not end the input, but append
// leaves it out.
void zy::String::parse(const Bytes& units) { appendUtf8(bytes, units.data(), units.data() + units.size()); }

void zy::String::parse(unsigned short unit) { append(bytes, unit); }
void zy::String::parse(const unsigned short* units) {
	if (present(units)) appendCodepoints(bytes, units, lengthOf(units));
}
void zy::String::parse(const std::basic_string<unsigned short>& units) { appendCodepoints(bytes, units.data(), units.size()); }

// Whatever its width, a wide unit is taken as one code point.
void zy::String::parse(wchar_t unit) { append(bytes, static_cast<std::uint32_t>(unit)); }
void zy::String::parse(const wchar_t* units) {
	if (present(units)) appendCodepoints(bytes, units, lengthOf(units));
}
void zy::String::parse(const std::wstring& units) { appendCodepoints(bytes, units.data(), units.size()); }

void zy::String::parse(unsigned int unit) { append(bytes, unit); }
void zy::String::parse(const unsigned int* units) {
	if (present(units)) appendCodepoints(bytes, units, lengthOf(units));
}
void zy::String::parse(const std::basic_string<unsigned int>& units) { appendCodepoints(bytes, units.data(), units.size()); }

// Takes off the last byte, whatever character it belongs to; an empty string stays empty.
zy::String& zy::String::operator--() {
	if (!bytes.empty()) bytes.pop_back();
	return *this;
}

zy::String& zy::String::operator-=(std::uint64_t count) {
	// Comparing first keeps the unsigned subtraction from wrapping: with 3 bytes, a count of 5
	// leaves 0 and a count of 2 leaves 1.
	bytes.resize(count >= bytes.size() ? 0 : bytes.size() - static_cast<std::size_t>(count));
	return *this;
}

zy::String zy::String::operator--(int) {
	String before(bytes);
	--*this;
	return before;
}

// Built from a pointer, so the result ends at the first zero byte, which plain char input can put
// into bytes.
zy::String::operator std::string() const { return std::string(reinterpret_cast<const char*>(bytes.c_str())); }

zy::String::operator std::wstring() const { return detail::wideUnits<wchar_t>(bytes); }
