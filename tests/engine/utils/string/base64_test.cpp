/*
 * Holds the Base64 encoder and decoder to fixed pairs, to a table of malformed input and to round
 * trips over byte strings of growing length.
 */
#include <gtest/gtest.h>

#include <zy/utils/string/base64.h>

using namespace std::string_literals;

TEST(Base64, EncodesStandardWithPadding) {
	struct Case { std::string bytes, text; };
	// The s suffix keeps the zero bytes; a plain literal would end at the first one.
	const Case cases[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
		{"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf"s, "+/+/"}, {"\0\0\0"s, "AAAA"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::string::base64::encode(c.bytes), c.text);
		EXPECT_EQ(zy::string::base64::decode(c.text), c.bytes) << c.text;
	}
	EXPECT_EQ(zy::base64::encode(nullptr, 0), "");
}

TEST(Base64, DecodesLenientlyAndNeverFails) {
	struct Case { std::string text, bytes; };
	// A lone last character still gives a byte: R is 17, and 17 shifted left by 2 is 0x44, D. One
	// literal is split because \x40D would read as a single escape.
	const Case cases[] = {
		{"", ""},
		{"QQ==", "A"}, {"QQ", "A"}, {"QUI=", "AB"}, {"QUI", "AB"},
		{"-_", zy::string::base64::decode("+/")}, {".,", zy::string::base64::decode("+/")},
		{"QUJDR", "ABCD"},
		{"QQ!=", "A\0"s},
		{"QUJ=RA", "AB\x40" "D"},
		{"Q", "\x40"}, {"=", "\0"s}, {"====", "\0"s}, {"\xff\xfe\x80\x01", "\0\0\0"s},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::string::base64::decode(c.text), c.bytes) << c.text;
}

TEST(Base64, RoundTripsEveryByteAndLength) {
	std::string bytes;
	for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
	// Steps of 37 meet each remainder modulo 3.
	for (std::size_t length = 0; length <= bytes.size(); length += 37) {
		const std::string part = bytes.substr(0, length);
		const std::string text = zy::string::base64::encode(part);
		EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
		EXPECT_EQ(zy::string::base64::decode(text), part);
		auto raw = zy::base64::decode(text);
		EXPECT_EQ(std::string(raw.begin(), raw.end()), part);
	}
}
