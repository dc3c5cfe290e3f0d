#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/freetype/freetype.h>
#include <zy/ext/freetype/glyph.h>
#include <zy/utils/memory/allocator.h>

#include "behavior.h"

namespace ext::gui::text {
	// The key of a text (its hash as `first`) or of one glyph (its code unit) under a text's glyph
	// settings: padding, spread, size, font and the distance-field flag. The shader settings take
	// no part. It lives in memory only.
	std::uint64_t settingsKey(std::uint64_t first, const ext::GuiGlyphBehavior::Metadata& metadata);
	std::uint64_t hashText(const std::string& text);

	// Every text entity's glyphs, by font file and key, made on first use and kept for the life of
	// the process. Each font file has a face of its own. One thread (the main one) uses it.
	class GlyphStore {
	public:
		struct Font {
			std::string path;
			ext::freetype::Glyph face;
			zy::stl::unordered_map<std::uint64_t, zy::Glyph> glyphs;
		};

		// The font of the path, its face opened when the font is first asked for; a path outside
		// the data root, or one that cannot be opened, gives one WARNING and glyphs that stay empty.
		Font& font(const std::string& path);
		// The glyph of the code unit under the settings, rendered while it has no bitmap yet.
		zy::Glyph& glyph(Font& font, std::uint64_t code, const ext::GuiGlyphBehavior::Metadata& metadata);
		// The cached glyph, or an empty one when it was never made.
		const zy::Glyph& find(const Font& font, std::uint64_t code, const ext::GuiGlyphBehavior::Metadata& metadata) const;

	private:
		zy::stl::unordered_map<std::string, Font> fonts;
	};

	// The process's store: made on first use, after the FreeType library, so that it goes before it.
	GlyphStore& glyphs();
}
