/*
 * Turns tagged UTF-8 text into positioned, coloured glyph boxes in three steps. First
 * readColourTags swaps tags for one-byte markers and collects the colours, then utf16 decodes the
 * result, and layout walks the units with a pen, taking the next colour at each marker. Markers
 * and colours are tied by order alone, so nothing between the steps may add, drop or reorder a
 * marker.
 */
#include "layout.h"

#include <algorithm>

namespace {
	int hexDigit(char c) {
		if (c >= '0' && c <= '9') return c - '0';
		if (c >= 'a' && c <= 'f') return c - 'a' + 10;
		if (c >= 'A' && c <= 'F') return c - 'A' + 10;
		return -1;
	}

	// The tag "${#RRGGBB}" at `at`, read as three bytes; false when there is none there.
	bool tagAt(const std::string& text, std::size_t at, int (&rgb)[3]) {
		// A tag takes 10 characters: three to open, six digits, and the brace at offset 9. The
		// caller keeps the position within the text, or the subtraction would wrap.
		if (text.size() - at < 10 || text.compare(at, 3, "${#") != 0 || text[at + 9] != '}') return false;
		for (std::size_t i = 0; i < 3; ++i) {
			// The digit pairs start at offsets 3, 5 and 7; "${#FF8000}" gives 255, 128 and 0.
			const int high = hexDigit(text[at + 3 + 2 * i]), low = hexDigit(text[at + 4 + 2 * i]);
			if (high < 0 || low < 0) return false;
			rgb[i] = high * 16 + low;
		}
		return true;
	}

	void appendUnit(std::u16string& out, std::uint32_t codepoint) {
		if (codepoint < 0x10000) {
			out.push_back(static_cast<char16_t>(codepoint));
			return;
		}
		// Makes a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and
		// lower ten 0xDE00.
		codepoint -= 0x10000;
		out.push_back(static_cast<char16_t>(0xD800 + (codepoint >> 10)));
		out.push_back(static_cast<char16_t>(0xDC00 + (codepoint & 0x3FF)));
	}

	bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}

ext::gui::text::TaggedText ext::gui::text::readColourTags(const std::string& text, const pod::Vector<float, 3>& base) {
	TaggedText result{"", {base}};
	result.text.reserve(text.size());
	std::size_t found = 0;
	for (std::size_t at = 0; at < text.size(); ++at) {
		int rgb[3];
		if (text[at] != '$' || !tagAt(text, at, rgb)) {
			result.text.push_back(text[at]);
			continue;
		}
		// So 127 tags take effect; from the 128th on, the text is copied unread, tags included.
		if (++found == tagBudget) {
			result.text.append(text, at, std::string::npos);
			result.text += "\n(error formatting)";
			return result;
		}
		result.colors.push_back({rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f});
		result.text.push_back(colourMarker);
		at += 9;
	}
	return result;
}

std::u16string ext::gui::text::utf16(const std::string& text) {
	std::u16string out;
	out.reserve(text.size());
	const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
	const std::size_t size = text.size();
	for (std::size_t at = 0; at < size;) {
		const unsigned char lead = bytes[at];
		if (lead < 0x80) {
			out.push_back(lead);
			++at;
			continue;
		}
		// Lead bytes with the range their second byte must fall in (overlong forms, surrogates and
		// values past U+10FFFF are refused there); a sequence breaks off at its first unfit byte.
		std::size_t length = 0;
		std::uint32_t codepoint = 0;
		unsigned char low = 0x80, high = 0xBF;
		if (lead >= 0xC2 && lead <= 0xDF) length = 2, codepoint = lead & 0x1F;
		else if (lead >= 0xE0 && lead <= 0xEF) length = 3, codepoint = lead & 0x0F, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
		else if (lead >= 0xF0 && lead <= 0xF4) length = 4, codepoint = lead & 0x07, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
		// Counts the bytes used up, without the unfit one, which is read again as a new lead: E2
		// 82 41 gives U+FFFD and then "A".
		std::size_t read = 1;
		// A stray continuation byte or another invalid lead has length 0 and is replaced on its
		// own.
		bool whole = length > 0;
		for (; whole && read < length; ++read) {
			if (at + read >= size) {
				whole = false;
				break;
			}
			const unsigned char byte = bytes[at + read];
			const bool fits = read == 1 ? byte >= low && byte <= high : isContinuation(byte);
			if (!fits) {
				whole = false;
				break;
			}
			codepoint = (codepoint << 6) | (byte & 0x3F);
		}
		appendUnit(out, whole ? codepoint : 0xFFFD);
		at += read;
	}
	return out;
}

ext::gui::text::Layout ext::gui::text::layout(const std::u16string& units, const std::vector<pod::Vector<float, 3>>& colors,
	const pod::Vector<float, 3>& base, const GlyphSource& glyphOf, std::size_t limit) {
	const auto boxed = [](char16_t unit) { return unit != u'\t' && unit != u'\n' && unit != static_cast<char16_t>(colourMarker); };

	// Measuring: the line height is the tallest bitmap, the tab four average bitmap widths.
	float lineHeight = 0, widths = 0;
	std::size_t measured = 0;
	for (char16_t unit : units) {
		// Spaces pass this test, so they count towards the average width.
		if (!boxed(unit)) continue;
		const auto& size = glyphOf(unit).getSize();
		lineHeight = std::max(lineHeight, static_cast<float>(size.y));
		widths += static_cast<float>(size.x);
		++measured;
	}
	// Bitmap widths of 10, 20 and 30 average 20, so a tab is 80 and a space 20; with nothing
	// measured both are 0.
	const float tab = measured ? widths / static_cast<float>(measured) * 4.0f : 0.0f;

	Layout result;
	// y is the baseline; it starts one line height down because boxes reach upwards from it by
	// their bearing.
	float x = 0, y = lineHeight;
	std::size_t colour = 0;
	for (char16_t unit : units) {
		if (unit == u'\n') {
			x = 0;
			y += lineHeight;
		} else if (unit == u'\t') {
			x += tab;
		} else if (unit == u' ') {
			x += tab * 0.25f;
		} else if (unit == static_cast<char16_t>(colourMarker)) {
			++colour;
		} else if (result.boxes.size() >= limit) {
			// The pen stays put for a dropped glyph.
			++result.dropped;
		} else {
			const zy::Glyph& glyph = glyphOf(unit);
			const auto& size = glyph.getSize();
			const auto& bearing = glyph.getBearing();
			GlyphBox box;
			// With the pen at x 92 and a bearing of 4, the left edge is 96 / 1920 = 0.05.
			box.box = {(x + static_cast<float>(bearing.x)) / referenceWidth, (y - static_cast<float>(bearing.y)) / referenceHeight,
				static_cast<float>(size.x) / referenceWidth, static_cast<float>(size.y) / referenceHeight};
			x += static_cast<float>(glyph.getAdvance().x);
			box.color = colour < colors.size() ? colors[colour] : base;
			box.code = unit;
			result.boxes.push_back(box);
		}
	}
	return result;
}
