/*
 * String helpers that build new results and leave their input as it was. Case mapping works byte
 * by byte, and both splitting functions return at least one element, so callers may read the first
 * without a check.
 */
#include <zy/utils/string/helpers.h>

#include <algorithm>
#include <cctype>

namespace {
	template <typename Map>
	std::string mapBytes(const std::string& text, Map map) {
		std::string result = text;
		// The cast matters: std::tolower and std::toupper are undefined for negative values other
		// than EOF.
		for (char& c : result) c = static_cast<char>(map(static_cast<unsigned char>(c)));
		return result;
	}
}

std::string zy::string::lowercase(const std::string& text) {
	return mapBytes(text, [](int c) { return std::tolower(c); });
}

std::string zy::string::uppercase(const std::string& text) {
	return mapBytes(text, [](int c) { return std::toupper(c); });
}

bool zy::string::contains(const std::string& text, const std::string& part) {
	return text.find(part) != std::string::npos;
}

zy::stl::vector<std::string> zy::string::split(const std::string& text, const std::string& delimiter) {
	zy::stl::vector<std::string> pieces;
	if (!delimiter.empty()) {
		std::size_t position = 0;
		while (true) {
			const std::size_t occurrence = text.find(delimiter, position);
			const std::size_t end = occurrence == std::string::npos ? text.size() : occurrence;
			// Only non-empty pieces are kept, so "a..b" split at "." gives "a" and "b".
			if (end > position) pieces.emplace_back(text, position, end - position);
			if (occurrence == std::string::npos) break;
			position = occurrence + delimiter.size();
			if (position >= text.size()) break;
		}
	}
	// Reached with nothing for an empty text, an empty delimiter or a text made only of
	// delimiters: the whole text is then the single piece.
	if (pieces.empty()) pieces.emplace_back(text);
	return pieces;
}

zy::stl::vector<std::string> zy::string::lines(const std::string& text) {
	zy::stl::vector<std::string> lines;
	std::size_t start = 0;
	// The body runs once even for an empty text, giving one empty line. A final newline adds no
	// line: "a\n" gives "a", while "a\n\nb" keeps the empty middle one.
	do {
		const std::size_t end = std::min(text.find('\n', start), text.size());
		lines.emplace_back(text, start, end - start);
		start = end + 1;
	} while (start < text.size());
	return lines;
}

// The pointers borrow from the given strings and hold only while those live unchanged; no closing
// null pointer is added.
zy::stl::vector<const char*> zy::string::cStrings(const zy::stl::vector<std::string>& strings) {
	zy::stl::vector<const char*> pointers;
	pointers.reserve(strings.size());
	for (const auto& string : strings) pointers.emplace_back(string.c_str());
	return pointers;
}
