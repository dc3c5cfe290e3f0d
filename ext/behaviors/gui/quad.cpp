/*
 * Describes the image quad's vertex layout and builds the quad as two triangles in a mesh.
 */
#include "quad.h"

#include <array>
#include <cstdint>

#include <zy/utils/mesh/describe.h>

// The formats must match the struct's fields: 12, 8 and 16 bytes make up its 36.
const pod::VertexDescriptors ext::gui::Mesh::descriptor = {
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::Mesh, position, VK_FORMAT_R32G32B32_SFLOAT),
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::Mesh, uv, VK_FORMAT_R32G32_SFLOAT),
	ZY_DESCRIBE_VERTEX_FIELD(ext::gui::Mesh, color, VK_FORMAT_R32G32B32A32_SFLOAT),
};

void ext::gui::generateMesh(zy::Mesh& mesh, const pod::Vector<float, 4>& color) {
	// A fresh record: destroy() keeps the element counts, which a second image would add to.
	mesh = zy::Mesh();
	// The layout is bound before the inserts below, which copy raw vertices and indices into it.
	mesh._bindV(mesh.vertex, Mesh::descriptor);
	mesh._bindI(mesh.index, sizeof(std::uint16_t), ext::vulkan::typeCode::uint16, 1);
	mesh._bind(zy::Mesh::defaultInterleaved);
	// Both triangles wind the same way, so culling treats them alike; the two corners they share
	// are simply repeated.
	const std::array<Mesh, 6> vertices{{
		{{1, -1, 0}, {1, 1}, color},
		{{-1, -1, 0}, {0, 1}, color},
		{{-1, 1, 0}, {0, 0}, color},
		{{-1, 1, 0}, {0, 0}, color},
		{{1, 1, 0}, {1, 0}, color},
		{{1, -1, 0}, {1, 1}, color},
	}};
	const std::array<std::uint16_t, 6> indices{0, 1, 2, 3, 4, 5};
	mesh._insertVs(mesh.vertex, vertices.data(), vertices.size());
	mesh._insertIs(mesh.index, indices.data(), indices.size(), 0);
	mesh.updateDescriptor();
}
