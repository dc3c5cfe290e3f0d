#pragma once

#include <cstddef>
#include <cstdint>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>

namespace zy {
	class Camera;
}

namespace ext::gui {
	// The uniform block "UBO" of an element's vertex shader, as std140 lays it out.
	struct ElementBlock {
		// One per camera eye; a screen element uses the first.
		pod::Matrix4f matrices[6];
		pod::Vector<float, 4> uv;
		pod::Vector<float, 4> color;
		std::int32_t mode = 0;
		float depth = 0;
		float padding[2] = {};
	};
	static_assert(sizeof(ElementBlock) == 432 && offsetof(ElementBlock, uv) == 384 && offsetof(ElementBlock, color) == 400 &&
		offsetof(ElementBlock, mode) == 416 && offsetof(ElementBlock, depth) == 420);

	// How an element's matrices are built, by its "mode".
	enum class Mode : std::uint64_t { screen = 0, model = 1, camera = 2, projection = 3 };

	// T x S x R x M of a flattened transform drawn at `scale`: its position, that scale, its
	// orientation and its own model matrix.
	pod::Matrix4f placement(const pod::Transform<float>& flat, const pod::Vector<float, 3>& scale);

	// What the block is filled from. `own` is the entity's transform as it is (with its chain),
	// `flat` that transform flattened, `scale` the flattened scale after scaling; `camera` is read
	// by the camera and projection modes only, and may be null for the others.
	struct BlockSource {
		std::uint64_t mode = 0;
		const pod::Transform<float>* own = nullptr;
		const pod::Transform<float>* flat = nullptr;
		pod::Vector<float, 3> scale{1, 1, 1};
		const zy::Camera* camera = nullptr;
		pod::Vector<float, 4> uv{0, 0, 1, 1};
		pod::Vector<float, 4> color{1, 1, 1, 1};
		float depth = 0;
	};
	// The whole block; matrix 0 is the element's hit matrix. The depth is written as 1 - depth
	// while the projection is the reversed infinite one.
	ElementBlock elementBlock(const BlockSource& source);
}
