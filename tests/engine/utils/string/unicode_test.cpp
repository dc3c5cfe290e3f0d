/*
 * Checks the UTF-8 string class and the codec under it by comparing raw bytes. Text goes in as
 * narrow, byte, 16-bit, wide or 32-bit characters, and the type of the argument decides how it is
 * read and which values are dropped. Further tests cover appending, removing bytes from the end,
 * converting to narrow and wide strings, and the encoder and decoder on their own.
 */
#include <gtest/gtest.h>

#include <iterator>

#include <zy/utils/string/unicode.h>

#include "support/temporary_folder.h"

namespace {
	using Bytes = zy::String::Bytes;
	// Takes plain numbers and casts them here, so the tables can list values above 0x7F without a
	// cast on each.
	Bytes bytes(std::initializer_list<unsigned> values) {
		Bytes result;
		for (unsigned value : values) result += static_cast<unsigned char>(value);
		return result;
	}
	template <typename Unit> std::basic_string<Unit> units(std::initializer_list<unsigned> values) {
		std::basic_string<Unit> result;
		for (unsigned value : values) result += static_cast<Unit>(value);
		return result;
	}
}

TEST(UnicodeText, BuildingFromEachKindOfInput) {
	struct Case { const char* name; zy::String text; Bytes expected; };
	// Code points are encoded, so 0xE9 becomes C3 A9: its upper bits 3 go into the lead byte, its
	// lower six, 0x29, into the next. High surrogates and values beyond 0x10FFFF vanish, while a
	// low surrogate is kept as three bytes; a 16-bit pair therefore leaves only its second half.
	// Zero is dropped except in narrow text, which is stored byte for byte without any check.
	const Case cases[] = {
		{"32-bit emoji", zy::String(0x1F600u), bytes({0xF0, 0x9F, 0x98, 0x80})},
		{"32-bit beyond Unicode", zy::String(0x110000u), {}},
		{"32-bit high surrogate", zy::String(0xD800u), {}},
		{"32-bit low surrogate", zy::String(0xDC00u), bytes({0xED, 0xB0, 0x80})},
		{"32-bit zero", zy::String(0u), {}},
		{"16-bit high surrogate", zy::String(static_cast<unsigned short>(0xD83D)), {}},
		{"16-bit pair, not combined", zy::String(units<unsigned short>({0xD83D, 0xDE00})), bytes({0xED, 0xB8, 0x80})},
		{"16-bit two-byte character", zy::String(static_cast<unsigned short>(0xE9)), bytes({0xC3, 0xA9})},
		{"char zero is kept", zy::String('\0'), bytes({0})},
		{"byte zero", zy::String(static_cast<unsigned char>(0)), {}},
		{"lone continuation byte", zy::String(static_cast<unsigned char>(0xA9)), bytes({0xC2, 0xA9})},
		{"lone lead byte", zy::String(static_cast<unsigned char>(0xC3)), {}},
		{"valid bytes", zy::String(bytes({0xC3, 0xA9})), bytes({0xC3, 0xA9})},
		{"cut-off character", zy::String(bytes({0x41, 0xE2, 0x82})), bytes({0x41})},
		{"overlong zero", zy::String(bytes({0xC0, 0x80, 0x42})), bytes({0x42})},
		{"narrow keeps zeros", zy::String(std::string("a\0b", 3)), bytes({0x61, 0, 0x62})},
		{"narrow pointer stops at zero", zy::String("a\0b"), bytes({0x61})},
		{"narrow bytes as they are", zy::String(std::string("\xFF")), bytes({0xFF})},
		{"wide characters", zy::String(L"\u00e9\u2603"), bytes({0xC3, 0xA9, 0xE2, 0x98, 0x83})},
		{"wide string drops zeros", zy::String(std::wstring(L"a\0b", 3)), bytes({0x61, 0x62})},
		{"32-bit pointer", zy::String(units<unsigned int>({0x41, 0x1F600}).c_str()), bytes({0x41, 0xF0, 0x9F, 0x98, 0x80})},
	};
	for (const auto& c : cases) EXPECT_EQ(c.text.getString(), c.expected) << c.name;
}

TEST(UnicodeText, AppendingAndNullPointers) {
	zy::String text("a");
	text += static_cast<unsigned short>(0xE9);
	text += 0x1F600u;
	text += L'b';
	text += 'c';
	text.parse(std::string("d"));
	// One, two, four, one, one and one byte: ten in total, the size checked again after the null
	// pointers below.
	EXPECT_EQ(text.getString(), bytes({0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x62, 0x63, 0x64}));
	EXPECT_EQ(text.c_str()[text.getString().size()], 0) << "always zero-terminated";

	const auto printed = zy::test::stdoutOf([&] {
		// The casts pick the overload for each character width. A null pointer is logged and adds
		// nothing.
		text.parse(static_cast<const char*>(nullptr));
		text.parse(static_cast<const unsigned char*>(nullptr));
		text.parse(static_cast<const unsigned short*>(nullptr));
		text.parse(static_cast<const wchar_t*>(nullptr));
		text.parse(static_cast<const unsigned int*>(nullptr));
		EXPECT_TRUE(zy::String(static_cast<const char*>(nullptr)).getString().empty());
	});
	EXPECT_EQ(text.getString().size(), 10u);
	EXPECT_NE(printed.find("[ERROR]"), std::string::npos);
}

TEST(UnicodeText, RemovingBytes) {
	zy::String text(bytes({0xC3, 0xA9}));
	// Removal counts bytes, not characters, so it can leave half a character behind, here a lone
	// lead byte.
	--text;
	EXPECT_EQ(text.getString(), bytes({0xC3}));

	zy::String other(bytes({0xC3, 0xA9}));
	const zy::String before = other--;
	EXPECT_EQ(before.getString(), bytes({0xC3, 0xA9}));
	EXPECT_EQ(other.getString(), bytes({0xC3}));

	zy::String three("abc");
	// Removing more than there is empties the text, and the operator returns the object itself. On
	// an empty text further removals do nothing.
	EXPECT_EQ(&(three -= 5), &three);
	EXPECT_TRUE(three.getString().empty());
	--three;
	three--;
	three -= 1;
	EXPECT_TRUE(three.getString().empty());
	zy::String four("abcd");
	four -= 2;
	EXPECT_EQ(static_cast<std::string>(four), "ab");
}

TEST(UnicodeText, NarrowAndWideForms) {
	const zy::String withZero(std::string("a\0b", 3));
	// Both conversions stop at the first zero, although the stored text goes on behind it.
	EXPECT_EQ(static_cast<std::string>(withZero), "a");
	EXPECT_EQ(static_cast<std::wstring>(withZero), L"a");
	EXPECT_EQ(static_cast<std::wstring>(zy::String(bytes({0xC3, 0xA9}))), std::wstring(1, wchar_t(0xE9)));

	// UTF-16 where wchar_t is 16 bits wide, one unit per code point where it is 32 bits.
	const zy::String emoji(bytes({0xF0, 0x9F, 0x98, 0x80}));
	// Calling the template directly tests both widths on any platform, where wchar_t has only one.
	// For 0x1F600 the pair comes from 0xF600: its upper ten bits, 0x3D, are added to 0xD800 and
	// its lower ten, 0x200, to 0xDC00.
	EXPECT_EQ(zy::detail::wideUnits<char16_t>(emoji.getString()), units<char16_t>({0xD83D, 0xDE00}));
	EXPECT_EQ(zy::detail::wideUnits<char32_t>(emoji.getString()), units<char32_t>({0x1F600}));
	const std::wstring wide = emoji;
	if constexpr (sizeof(wchar_t) == 2) EXPECT_EQ(wide, units<wchar_t>({0xD83D, 0xDE00}));
	else EXPECT_EQ(wide, units<wchar_t>({0x1F600}));
	// Text goes to wide form and back unchanged.
	const zy::String mixed(bytes({0x41, 0xC3, 0xA9, 0xE2, 0x98, 0x83, 0xF0, 0x9F, 0x98, 0x80}));
	EXPECT_EQ(zy::String(static_cast<std::wstring>(mixed)).getString(), mixed.getString());
	// Bytes that decode to no Unicode scalar read as U+FFFD; a cut-off end reads as the end.
	EXPECT_EQ(zy::detail::wideUnits<char32_t>(bytes({0xED, 0xB0, 0x80, 0xFB, 0xBF, 0xBF, 0xBF, 0xBF, 0x41, 0xE2})),
		units<char32_t>({0xFFFD, 0xFFFD, 0x41}));
}

TEST(UnicodeText, Codec) {
	struct EncodeCase { std::uint32_t codepoint; std::uint8_t replacement; Bytes expected; };
	// A replacement of zero means that nothing is written for a code point that cannot be stored,
	// while code point zero itself is written as a byte. The last four rows are the largest values
	// that fit in one, two, three and four bytes.
	const EncodeCase encodes[] = {
		{0xD800, 0x3F, bytes({0x3F})},
		{0xD800, 0, {}},
		{0x110000, 0x3F, bytes({0x3F})},
		{0, 0, bytes({0})},
		{0x7F, 0, bytes({0x7F})},
		{0x7FF, 0, bytes({0xDF, 0xBF})},
		{0xFFFF, 0, bytes({0xEF, 0xBF, 0xBF})},
		{0x10FFFF, 0, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
	};
	for (const auto& c : encodes) {
		Bytes written;
		zy::Utf8::encode(c.codepoint, std::back_inserter(written), c.replacement);
		EXPECT_EQ(written, c.expected) << std::hex << c.codepoint;
	}

	// Every code point that can be stored comes back through the decoder.
	for (std::uint32_t codepoint = 1; codepoint <= 0x10FFFF; codepoint += (codepoint < 0x3000 ? 1 : 97)) {
		// High surrogates are not stored, so there is nothing to decode. Low ones are, and they
		// take part.
		if (codepoint >= 0xD800 && codepoint <= 0xDBFF) continue;
		Bytes written;
		zy::Utf8::encode(codepoint, std::back_inserter(written));
		std::uint32_t decoded = 0;
		EXPECT_EQ(zy::locale::Utf8::decode(written.begin(), written.end(), decoded, 0xFFFF), written.end());
		ASSERT_EQ(decoded, codepoint);
	}

	const Bytes cut = bytes({0xF0, 0x9F});
	// Starts at a value the decoder would not give here, so the check below proves that it was
	// written.
	std::uint32_t decoded = 1;
	EXPECT_EQ(zy::locale::Utf8::decode(cut.begin(), cut.end(), decoded, 0xFFFD), cut.end());
	EXPECT_EQ(decoded, 0xFFFDu);
	EXPECT_EQ(zy::locale::utf8_table[0xBF], 0);
	EXPECT_EQ(zy::locale::utf8_table[0xFB], 4);
	EXPECT_EQ(zy::locale::utf8_table[0xFF], 5);
}

TEST(UnicodeText, LongInputDoesNotCrash) {
	std::string huge;
	// As 37 is odd, the products run through all 256 byte values before they repeat, so valid and
	// broken sequences are mixed.
	for (int i = 0; i < 200'000; ++i) huge += static_cast<char>(i * 37);
	const zy::String narrow(huge);
	const zy::String decoded(Bytes(huge.begin(), huge.end()));
	const std::wstring wide = decoded;
	EXPECT_EQ(narrow.getString().size(), huge.size());
	// Each wide unit comes from at least one byte.
	EXPECT_LE(wide.size(), huge.size());
	// Broken bytes may change the text on the first conversion, but another trip through the wide
	// form must not change its size again.
	EXPECT_EQ(zy::String(wide).getString().size(), zy::String(static_cast<std::wstring>(zy::String(wide))).getString().size());
}
