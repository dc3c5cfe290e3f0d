#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The fixed splits of typed console lines, written out by hand: typed lines can be of any
// length, and the standard regular-expression matcher recurses once per character.
// "." of a pattern never takes a line break, so a text holding one never splits.
namespace zy::console::parse {
	using Pieces = std::pair<std::string, std::string>;

	inline bool hasLineBreak(std::string_view text) {
		return text.find_first_of("\r\n") != std::string_view::npos;
	}

	// The text without the blanks and tabs at either end.
	inline std::string_view trimmed(std::string_view text) {
		const std::size_t begin = text.find_first_not_of(" \t");
		if (begin == std::string_view::npos) return {};
		return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
	}

	// A command line: blanks and tabs at either end are dropped (completion leaves a blank after
	// a name), then it splits at its first blank; without one the whole text is the name and the
	// rest is empty. Blanks after the splitting one belong to the rest.
	inline std::optional<Pieces> command(std::string_view line) {
		const std::string_view text = trimmed(line);
		if (text.empty() || hasLineBreak(text)) return std::nullopt;
		for (std::size_t i = 1; i + 1 < text.size(); ++i)
			if (text[i] == ' ') return Pieces{std::string(text.substr(0, i)), std::string(text.substr(i + 1))};
		return Pieces{std::string(text), std::string()};
	}

	// "key = value": split at the first "=" after the first character that has something after
	// it; the blanks around the "=" belong to neither side, except that a value of blanks only
	// keeps its last one.
	inline std::optional<Pieces> assignment(std::string_view text) {
		if (text.empty() || hasLineBreak(text)) return std::nullopt;
		const std::size_t equals = text.find('=', 1);
		if (equals == std::string_view::npos || equals + 1 >= text.size()) return std::nullopt;
		std::size_t keyEnd = equals;
		while (keyEnd > 1 && text[keyEnd - 1] == ' ') --keyEnd;
		std::size_t valueBegin = equals + 1;
		while (valueBegin < text.size() && text[valueBegin] == ' ') ++valueBegin;
		if (valueBegin == text.size()) valueBegin = text.size() - 1;
		return Pieces{std::string(text.substr(0, keyEnd)), std::string(text.substr(valueBegin))};
	}

	// How many decimal digits the text begins with.
	inline std::size_t leadingDigits(std::string_view text) {
		std::size_t count = 0;
		while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
		return count;
	}
}
