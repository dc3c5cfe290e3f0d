/*
 * Converts between raw bytes and base64 text. Encoding writes the standard alphabet with "="
 * padding, while decoding looks each character up in a table built at compile time from that same
 * alphabet. The text versions at the end only view their strings as bytes and hand over to the
 * byte versions. Decoding reports no errors.
 */
#include <zy/utils/string/base64.h>

#include <array>

namespace {
	constexpr char base64_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

	// The value of every byte when decoding: the standard alphabet, plus "-" and "." as 62 and
	// "_" and "," as 63; everything else, "=" included, is 0.
	constexpr std::array<std::int32_t, 256> makeIndex() {
		std::array<std::int32_t, 256> index{};
		for (int i = 0; i < 64; ++i) index[static_cast<unsigned char>(base64_table[i])] = i;
		index['-'] = index['.'] = 62;
		index['_'] = index[','] = 63;
		return index;
	}
	constexpr std::array<std::int32_t, 256> B64index = makeIndex();

	// Goes through unsigned char because a plain char may be signed, and a byte from 0x80 up would
	// then give a negative index.
	std::int32_t value(char c) { return B64index[static_cast<unsigned char>(c)]; }
}

std::string zy::base64::encode(const std::uint8_t* data, std::uint64_t length) {
	std::string out;
	if (!data || length == 0) return out;
	// Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
	out.reserve((length + 2) / 3 * 4);
	std::uint64_t i = 0;
	for (; i + 3 <= length; i += 3) {
		const std::uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
		out += base64_table[b0 >> 2];
		out += base64_table[(b0 & 3) << 4 | b1 >> 4];
		out += base64_table[(b1 & 15) << 2 | b2 >> 6];
		out += base64_table[b2 & 63];
	}
	// One byte left is 8 bits: two characters carry them, the second with its low four bits zero.
	if (length - i == 1) {
		const std::uint8_t b0 = data[i];
		out += base64_table[b0 >> 2];
		out += base64_table[(b0 & 3) << 4];
		out += "==";
	} else if (length - i == 2) {
		const std::uint8_t b0 = data[i], b1 = data[i + 1];
		out += base64_table[b0 >> 2];
		out += base64_table[(b0 & 3) << 4 | b1 >> 4];
		out += base64_table[(b1 & 15) << 2];
		out += '=';
	}
	return out;
}

zy::stl::vector<std::uint8_t> zy::base64::decode(const std::string& text) {
	zy::stl::vector<std::uint8_t> out;
	const std::size_t n = text.size();
	if (n == 0) return out;
	const bool shortTail = n % 4 != 0 || text.back() == '=';
	// A padded or incomplete last group is kept out of the loop: "TWE=" gives (4 + 3) / 4 - 1 = 0
	// full groups and a tail, "TWFu" gives 1 and no tail.
	const std::size_t groups = (n + 3) / 4 - (shortTail ? 1 : 0);
	out.reserve(groups * 3 + 2);
	for (std::size_t g = 0; g < groups; ++g) {
		const char* c = text.data() + g * 4;
		const std::uint32_t v = static_cast<std::uint32_t>(value(c[0]) << 18 | value(c[1]) << 12 | value(c[2]) << 6 | value(c[3]));
		out.push_back(static_cast<std::uint8_t>(v >> 16));
		out.push_back(static_cast<std::uint8_t>(v >> 8));
		out.push_back(static_cast<std::uint8_t>(v));
	}
	if (shortTail) {
		const std::size_t start = groups * 4;
		const std::size_t left = n - start;
		const std::int32_t c0 = value(text[start]);
		const std::int32_t c1 = left > 1 ? value(text[start + 1]) : 0;
		// For "TWE=" the values 19, 22 and 4 give 19 << 2 | 22 >> 4 = 77 here, then 6 << 4 | 4 >>
		// 2 = 97 below: "Ma".
		out.push_back(static_cast<std::uint8_t>(c0 << 2 | c1 >> 4));
		if (left > 2 && text[start + 2] != '=')
			out.push_back(static_cast<std::uint8_t>((c1 & 15) << 4 | value(text[start + 2]) >> 2));
	}
	return out;
}

std::string zy::string::base64::encode(const std::string& text) {
	return zy::base64::encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string zy::string::base64::decode(const std::string& text) {
	auto bytes = zy::base64::decode(text);
	return std::string(bytes.begin(), bytes.end());
}
