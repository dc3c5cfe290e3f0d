#pragma once

#include <zy/utils/math/vector.h>

namespace zy {
	class Mesh;
}

namespace ext::region {
	// Half a cell per axis, each halved as an integer before it becomes a float: (33, 10, 33)
	// gives (16, 5, 16).
	pod::Vector3f halfCell(const pod::Vector3ui& size);
	// Makes the mesh a flat square in its XZ plane at y 0, centred on its origin and h.x by h.z
	// to each side, facing up, in the scene-graph vertex layout with 16-bit indices and room for
	// draw commands. Whatever the mesh held before is dropped.
	void buildQuad(zy::Mesh& mesh, const pod::Vector3f& h);
}
