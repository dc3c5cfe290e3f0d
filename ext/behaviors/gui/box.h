#pragma once

#include <optional>

#include <zy/utils/math/matrix.h>
#include <zy/utils/mesh/mesh.h>

#include "space.h"

namespace ext::gui {
	// Whether the mesh's vertices have a "position" of at least two floats.
	bool hasPositions(const zy::Mesh& mesh);
	// The box around the mesh's vertices (their first two "position" floats, z 0, w 1) taken
	// through the hit matrix without dividing by w. A mesh without vertices gives the empty box;
	// one whose vertices have no "position" of at least two floats gives nothing.
	std::optional<Box> meshBox(const zy::Mesh& mesh, const pod::Matrix4f& hit);
}
