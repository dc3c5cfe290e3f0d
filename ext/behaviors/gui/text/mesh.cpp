/*
 * Turns laid-out boxes into what the element draws: an atlas of glyph bitmaps and a mesh of
 * textured quads. Tiles are added once per code, then packed, and only then are the corners
 * written, because their texture coordinates come from the packed placements. The former contents
 * of the atlas and the mesh are replaced.
 */
#include "mesh.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <zy/utils/mesh/describe.h>

const pod::VertexDescriptors ext::gui::text::Mesh::descriptor = {
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::text::Mesh, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::text::Mesh, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::text::Mesh, color, VK_FORMAT_R32G32B32A32_SFLOAT),
};

namespace {
	// One tile per glyph: its key in the atlas, empty for a glyph without a bitmap.
	std::string addTile(zy::Atlas& atlas, const zy::Glyph& glyph, bool sdf) {
		const auto& size = glyph.getSize();
		// An empty key tells build to ask the atlas for no coordinates for this glyph.
		if (!glyph.generated() || !size.x || !size.y) return {};
		const std::uint8_t* bitmap = glyph.getBuffer();
		if (sdf) return atlas.addImage(bitmap, {size.x, size.y}, 8, 1, true, false);
		// Each bitmap byte is repeated in all four channels, so alpha carries the glyph's shape
		// too.
		std::vector<std::uint8_t> rgba(std::size_t{size.x} * size.y * 4);
		for (std::size_t i = 0; i < std::size_t{size.x} * size.y; ++i)
			for (std::size_t channel = 0; channel < 4; ++channel) rgba[i * 4 + channel] = bitmap[i];
		return atlas.addImage(rgba.data(), {size.x, size.y}, 8, 4, true, false);
	}
}

void ext::gui::text::build(const std::vector<GlyphBox>& boxes, const GlyphSource& glyphOf, bool sdf, zy::Atlas& atlas, zy::Mesh& mesh) {
	atlas.clear(true);
	std::unordered_map<std::uint64_t, std::string> tiles;
	for (const auto& box : boxes)
		if (!tiles.contains(box.code)) tiles.emplace(box.code, addTile(atlas, glyphOf(box.code), sdf));
	atlas.generate(1.0f);
	// The packed picture and the placements stay; the tiles' own copies go.
	atlas.clear(false);

	// A fresh record: destroy() keeps the element counts, which the new glyphs would add to.
	mesh = zy::Mesh();
	mesh._bindV(mesh.vertex, Mesh::descriptor);
	mesh._bindI(mesh.index, sizeof(std::uint16_t), ext::vulkan::typeCode::uint16, 1);
	mesh._bind(zy::Mesh::defaultInterleaved);

	std::vector<Mesh> vertices;
	std::vector<std::uint16_t> indices;
	vertices.reserve(boxes.size() * 6);
	indices.reserve(boxes.size() * 6);
	for (const auto& glyph : boxes) {
		const auto& [x, y, w, h] = glyph.box;
		const std::string& tile = tiles[glyph.code];
		// An empty key has no placement to map, so its corners all take 0, 0.
		const auto uv = [&](float u, float v) { return tile.empty() ? pod::Vector<float, 2>{0, 0} : atlas.mapUv({u, v}, tile); };
		const pod::Vector<float, 4> color{glyph.color.x, glyph.color.y, glyph.color.z, 0};
		// v runs against y: the bottom edge, y + h, takes v 0. The two triangles share the
		// diagonal from bottom left to top right.
		const std::array<Mesh, 6> corners{{
			{{x, y + h, 0}, uv(0, 0), color},
			{{x, y, 0}, uv(0, 1), color},
			{{x + w, y, 0}, uv(1, 1), color},
			{{x, y + h, 0}, uv(0, 0), color},
			{{x + w, y, 0}, uv(1, 1), color},
			{{x + w, y + h, 0}, uv(1, 0), color},
		}};
		for (const auto& corner : corners) {
			// Fits 16 bits as long as the caller keeps to maxBoxes: 10922 boxes end at index
			// 65531.
			indices.push_back(static_cast<std::uint16_t>(vertices.size()));
			vertices.push_back(corner);
		}
	}
	mesh._insertVs(mesh.vertex, vertices.data(), vertices.size());
	mesh._insertIs(mesh.index, indices.data(), indices.size(), 0);
	mesh.updateDescriptor();
}
