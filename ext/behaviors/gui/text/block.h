#pragma once

#include <cstddef>
#include <cstdint>

#include <zy/utils/math/vector.h>

#include "behavior.h"

namespace ext::gui::text {
	// The uniform block "UBO_Glyph" of the text vertex shader, as std140 lays it out.
	struct GlyphBlock {
		pod::Vector<float, 4> stroke;
		pod::Vector<std::int32_t, 2> range;
		std::int32_t spread = 0;
		float weight = 0;
		float scale = 0;
		float padding[3] = {};
	};
	static_assert(sizeof(GlyphBlock) == 48 && offsetof(GlyphBlock, range) == 16 && offsetof(GlyphBlock, spread) == 24 &&
		offsetof(GlyphBlock, weight) == 28 && offsetof(GlyphBlock, scale) == 32);

	GlyphBlock glyphBlock(const ext::GuiGlyphBehavior::Metadata& metadata);
}
