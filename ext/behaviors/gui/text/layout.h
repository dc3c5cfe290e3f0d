#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zy/ext/freetype/glyph.h>
#include <zy/utils/math/vector.h>

namespace ext::gui::text {
	// Stands in the text for each colour tag once the tag has been read.
	inline constexpr char colourMarker = '\x7f';
	// Tags read from one text at most; the one that reaches it stays as it is written.
	inline constexpr std::size_t tagBudget = 128;
	// Glyph boxes one text may hold: six 16-bit indices each.
	inline constexpr std::size_t maxBoxes = 65535 / 6;
	// Glyph boxes are measured in units of this size.
	inline constexpr float referenceWidth = 1920, referenceHeight = 1080;

	// One laid-out glyph: (x, y, width, height) in reference units, y growing downwards.
	struct GlyphBox {
		pod::Vector<float, 4> box;
		pod::Vector<float, 3> color;
		std::uint64_t code = 0;
	};

	struct TaggedText {
		std::string text;
		// The base colour first, then one entry per tag read.
		std::vector<pod::Vector<float, 3>> colors;
	};
	// Replaces each "${#RRGGBB}" (hexadecimal digits in either case) by the colour marker and
	// lists its colour. The tag that spends the budget stays, and "\n(error formatting)" ends the text.
	TaggedText readColourTags(const std::string& text, const pod::Vector<float, 3>& base);

	// UTF-16 code units of UTF-8 text; every ill-formed sequence becomes one U+FFFD.
	std::u16string utf16(const std::string& text);

	// The glyph of a code unit, rendered when needed.
	using GlyphSource = std::function<const zy::Glyph&(std::uint64_t code)>;

	struct Layout {
		std::vector<GlyphBox> boxes;
		// Boxes left out past maxBoxes.
		std::size_t dropped = 0;
	};
	// Places the units' glyphs on lines of one height (the tallest bitmap), without kerning,
	// alignment or wrapping: a line feed starts a new line, a tab moves the pen on by four average
	// glyph widths, a space by one, and each colour marker switches to the next colour.
	Layout layout(const std::u16string& units, const std::vector<pod::Vector<float, 3>>& colors, const pod::Vector<float, 3>& base,
		const GlyphSource& glyphOf, std::size_t limit = maxBoxes);
}
