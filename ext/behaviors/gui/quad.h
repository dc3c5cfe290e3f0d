#pragma once

#include <zy/utils/math/vector.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

namespace ext::gui {
	// The vertex of an element's image quad: 36 bytes, one stream as zy::Mesh::defaultInterleaved says.
	struct Mesh {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 4> color;
		static const pod::VertexDescriptors descriptor;
	};
	static_assert(sizeof(Mesh) == 36);

	// Replaces the mesh by the quad that covers the whole GUI space at scale 1, in one colour,
	// with 16-bit indices 0 to 5; v runs from 0 at the bottom (y = +1) to 1 at the top.
	void generateMesh(zy::Mesh& mesh, const pod::Vector<float, 4>& color);
}
