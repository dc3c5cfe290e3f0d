/*
 * Builds the flat square of a ground chunk from its cell size: the halved size gives the corners,
 * and the mesh is emptied, given its buffer layouts, filled, and has its descriptor updated last.
 */
#include "quad.h"

#include <array>
#include <cstdint>

#include <zy/utils/mesh/draw_command.h>
#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/mesh.h>

pod::Vector3f ext::region::halfCell(const pod::Vector3ui& size) {
	return {static_cast<float>(size.x / 2), static_cast<float>(size.y / 2), static_cast<float>(size.z / 2)};
}

void ext::region::buildQuad(zy::Mesh& mesh, const pod::Vector3f& h) {
	using Vertex = zy::graph::mesh::Base;
	const pod::Vector<std::uint8_t, 4> white{255, 255, 255, 255};
	const pod::Vector3f up{0, 1, 0}, none{0, 0, 0};
	// The corners run round the square: h = (16, 5, 16) puts the first at (-16, 0, -16) and the
	// third at (16, 0, 16). The height h.y is not used.
	const std::array<Vertex, 4> vertices{{
		{{-h.x, 0, -h.z}, {0, 0}, white, {0, 0}, up, none, {0, 0}},
		{{-h.x, 0, h.z}, {0, 1}, white, {0, 1}, up, none, {0, 0}},
		{{h.x, 0, h.z}, {1, 1}, white, {1, 1}, up, none, {0, 0}},
		{{h.x, 0, -h.z}, {1, 0}, white, {1, 0}, up, none, {0, 0}},
	}};
	// Two triangles sharing the diagonal from corner 0 to corner 2. Their winding gives a face
	// normal along +Y, in agreement with `up`; reversing it would turn the faces down.
	const std::array<std::uint16_t, 6> indices{0, 1, 2, 2, 3, 0};

	// Counts and layout start afresh too (destroy keeps the counts).
	mesh = zy::Mesh{};
	mesh._bindI(mesh.indirect, sizeof(pod::DrawCommand), ext::vulkan::typeCode::none, 1);
	mesh._bindV(mesh.vertex, Vertex::descriptor);
	mesh._bindI(mesh.index, sizeof(std::uint16_t), ext::vulkan::typeCode::uint16, 1);
	mesh._bind(zy::Mesh::defaultInterleaved);
	mesh._insertVs(mesh.vertex, vertices.data(), vertices.size());
	mesh._insertIs(mesh.index, indices.data(), indices.size(), 0);
	mesh.updateDescriptor();
}
