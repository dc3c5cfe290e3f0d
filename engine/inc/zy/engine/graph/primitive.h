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

		// GPU addresses of the buffers of the instance's mesh (0 where it has none), read by
		// ray tracing and compute. The attribute buffers follow the shared attribute order.
		struct Addresses {
			std::uint64_t vertex = 0;   // interleaved vertex buffer
			std::uint64_t index = 0;
			std::uint64_t indirect = 0;
			std::uint32_t drawID = 0;   // draw command of the instance
			// How the lighting pass reads positions and texture coordinates at these addresses:
			// 0 it cannot (other formats); else bit 0 set, bit 7 for 16-bit indices, and for an
			// interleaved vertex buffer the st offset (bits 1 to 6), its stride, the position's and
			// the uv's offsets, in 4-byte words, in bits 8, 16 and 24.
			std::uint32_t vertexLayout = 0;
			std::uint64_t position = 0;
			std::uint64_t uv = 0;
			std::uint64_t color = 0;
			std::uint64_t st = 0;
			std::uint64_t normal = 0;
			std::uint64_t tangent = 0;
			std::uint64_t joints = 0;
			std::uint64_t weights = 0;
			std::uint64_t id = 0;
			std::uint64_t reserved1 = 0;
		};
	};

	// The unit a mesh is drawn in: its draw command and its instance.
	struct Primitive {
		pod::DrawCommand drawCommand{};
		pod::Instance instance{};
	};

	// The layouts the graph shaders read.
	static_assert(offsetof(Instance::Bounds, min) == 0 && offsetof(Instance::Bounds, max) == 16 && sizeof(Instance::Bounds) == 32);
	static_assert(offsetof(Instance, model) == 0 && offsetof(Instance, previous) == 64 && offsetof(Instance, color) == 128);
	static_assert(offsetof(Instance, materialID) == 144 && offsetof(Instance, primitiveID) == 148);
	static_assert(offsetof(Instance, meshID) == 152 && offsetof(Instance, objectID) == 156);
	static_assert(offsetof(Instance, jointID) == 160 && offsetof(Instance, lightmapID) == 164);
	static_assert(offsetof(Instance, reserved) == 168 && offsetof(Instance, auxID) == 172 && offsetof(Instance, bounds) == 176);
	static_assert(sizeof(Instance) == 208);
	static_assert(offsetof(Instance::Addresses, vertex) == 0 && offsetof(Instance::Addresses, indirect) == 16);
	static_assert(offsetof(Instance::Addresses, drawID) == 24 && offsetof(Instance::Addresses, position) == 32);
	static_assert(offsetof(Instance::Addresses, id) == 96 && sizeof(Instance::Addresses) == 112);
	static_assert(offsetof(DrawCommand, indices) == 0 && offsetof(DrawCommand, vertexID) == 12);
	static_assert(offsetof(DrawCommand, instanceID) == 16 && offsetof(DrawCommand, auxID) == 20);
	static_assert(offsetof(DrawCommand, materialID) == 24 && offsetof(DrawCommand, vertices) == 28);
	static_assert(offsetof(Primitive, drawCommand) == 0 && offsetof(Primitive, instance) == 32 && sizeof(Primitive) == 240);
	static_assert(std::is_trivially_copyable_v<Primitive> && std::is_trivially_copyable_v<Instance::Addresses>);
}
