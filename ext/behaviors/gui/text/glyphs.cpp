/*
 * Hands out rendered glyphs and keeps them for reuse. A font is looked up by path, then a glyph
 * within that font by a key folded from its code and the glyph settings, so the same letter with
 * another padding or size is a second entry. A lookup through glyph makes what is missing, while
 * find leaves the store as it is.
 */
#include "glyphs.h"

#include <functional>

#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/numeric.h>

namespace {
	// Depends on the order of the calls: padding 2, 4 and padding 4, 2 are folded into different
	// keys.
	void fold(std::uint64_t& seed, std::uint64_t value) { seed ^= value + 0x9e3779b9ull + (seed << 6) + (seed >> 2); }

	// Both zeros give 0, since 0.0f and -0.0f compare equal.
	std::uint64_t hashFloat(float value) { return value == 0.0f ? 0 : std::hash<float>{}(value); }

	// What a lookup of a glyph never made finds: no size, bearing nor advance.
	const zy::Glyph emptyGlyph;
}

std::uint64_t ext::gui::text::hashText(const std::string& text) { return std::hash<std::string>{}(text); }

std::uint64_t ext::gui::text::settingsKey(std::uint64_t first, const ext::GuiGlyphBehavior::Metadata& metadata) {
	std::uint64_t seed = 0;
	fold(seed, first);
	fold(seed, metadata.padding.x);
	fold(seed, metadata.padding.y);
	fold(seed, hashFloat(metadata.spread));
	fold(seed, hashFloat(metadata.size));
	fold(seed, hashText(metadata.font));
	fold(seed, metadata.sdf ? 1 : 0);
	return seed;
}

ext::gui::text::GlyphStore::Font& ext::gui::text::GlyphStore::font(const std::string& path) {
	auto [found, added] = fonts.try_emplace(path);
	Font& font = found->second;
	// A font that failed before also returns here, so its warning is not repeated and the file is
	// not tried again.
	if (!added) return font;
	font.path = path;
	if (!zy::io::within(path, zy::io::root)) {
		ZY_LOG_WARNING("Font {} lies outside the data root; its glyphs stay empty", path);
		return font;
	}
	// FreeType says why on standard output; the log says what it means for the texts.
	if (!ext::freetype::initialize(font.face, path)) ZY_LOG_WARNING("Font {} cannot be opened; texts in it show nothing", path);
	return font;
}

zy::Glyph& ext::gui::text::GlyphStore::glyph(Font& font, std::uint64_t code, const ext::GuiGlyphBehavior::Metadata& metadata) {
	zy::Glyph& glyph = font.glyphs.try_emplace(settingsKey(code, metadata)).first->second;
	// Without an open face the entry stays empty.
	if (glyph.generated() || !font.face.face) return glyph;
	// Padding, spread and the distance-field flag have to be set before generate, which renders
	// the bitmap.
	glyph.setPadding({static_cast<std::int32_t>(metadata.padding.x), static_cast<std::int32_t>(metadata.padding.y)});
	glyph.setSpread(zy::math::convert<std::int32_t>(metadata.spread));
	if (metadata.sdf) glyph.useSdf(true);
	glyph.generate(font.face, static_cast<unsigned long>(code), zy::math::convert<unsigned>(metadata.size));
	return glyph;
}

const zy::Glyph& ext::gui::text::GlyphStore::find(const Font& font, std::uint64_t code, const ext::GuiGlyphBehavior::Metadata& metadata) const {
	const auto found = font.glyphs.find(settingsKey(code, metadata));
	return found == font.glyphs.end() ? emptyGlyph : found->second;
}

ext::gui::text::GlyphStore& ext::gui::text::glyphs() {
	static GlyphStore store;
	return store;
}
