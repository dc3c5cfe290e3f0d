#pragma once

#include <vector>

#include <zy/utils/math/vector.h>
#include <zy/utils/mesh/atlas.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "layout.h"

namespace ext::gui::text {
	// The text vertex: 36 bytes, laid out like the element's quad vertex.
	struct Mesh {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 4> color;
		static const pod::VertexDescriptors descriptor;
	};
	static_assert(sizeof(Mesh) == 36);

	// Packs the boxes' glyph bitmaps into the atlas (one channel for distance fields, four
	// otherwise, identical bitmaps sharing a tile) and replaces the mesh by two triangles per box
	// over its tile, with 16-bit indices counting up. Vertices carry the box's colour with alpha 0:
	// the text's alpha comes from its glyphs.
	void build(const std::vector<GlyphBox>& boxes, const GlyphSource& glyphOf, bool sdf, zy::Atlas& atlas, zy::Mesh& mesh);
}
