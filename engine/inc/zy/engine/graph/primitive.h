#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/mesh/draw_command.h>

namespace pod {
	// One drawable placed in the world. Shaders read these records byte for byte
	// from the instance storage buffer, so the layout (reserved words included) is fixed.
	struct Instance {
		// Axis-aligned box; a new one is inverted (empty), so that growing it by the
		// first point or box taken in gives exactly that.
		struct Bounds {
			pod::Vector<float, 3> min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
			std::uint32_t reserved0 = 0;
			pod::Vector<float, 3> max{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
			std::uint32_t reserved1 = 0;
		};

		pod::Matrix<float, 4, 4> model{};
		pod::Matrix<float, 4, 4> previous{};   // model of the previous update
		pod::Vector<float, 4> color{1, 1, 1, 1};
		std::uint32_t materialID = 0;
		std::uint32_t primitiveID = 0;
		std::uint32_t meshID = 0;
		std::uint32_t objectID = 0;
		std::int32_t jointID = -1;             // first joint matrix of its skin; -1 = not skinned
		std::int32_t lightmapID = -1;          // baked lightmap texture; -1 = none
		std::uint32_t reserved = 0;
		std::uint32_t auxID = 0;
		Bounds bounds{};
	};

	// The unit a mesh is drawn in: its draw command and its instance.
	struct Primitive {
		pod::DrawCommand drawCommand{};
		pod::Instance instance{};
	};

	static_assert(sizeof(Instance::Bounds) == 32);
	static_assert(offsetof(Instance, color) == 128 && offsetof(Instance, materialID) == 144);
	static_assert(offsetof(Instance, auxID) == 172 && offsetof(Instance, bounds) == 176);
	static_assert(sizeof(Instance) == 208 && sizeof(Primitive) == 240);
	static_assert(std::is_trivially_copyable_v<Primitive>);
}
