#pragma once

#include <cstdint>

#include <zy/ext/vulkan/attribute.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

// Fixed vertex formats named by their components: a digit and F for that many
// 32-bit floats, 1UI for one unsigned 32-bit integer, 32B for four 8-bit
// channels packed into one 32-bit value. Each has the attribute table a mesh binds.
namespace pod {
	using VertexDescriptors = zy::stl::vector<ext::vulkan::AttributeDescriptor>;

	struct Vertex_3F {
		pod::Vector<float, 3> position;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_2F2F {
		pod::Vector<float, 2> position;
		pod::Vector<float, 2> uv;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F2F {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F2F3F {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 3> normal;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F3F3F {
		pod::Vector<float, 3> position;
		pod::Vector<float, 3> uv;
		pod::Vector<float, 3> normal;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F2F3F1UI {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 3> normal;
		std::uint32_t id;
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F2F3F32B {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 3> normal;
		pod::Vector<std::uint8_t, 4> color; // read by the GPU as one 32-bit unsigned integer
		static const VertexDescriptors descriptor;
	};
	struct Vertex_3F2F3F4F {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<float, 3> normal;
		pod::Vector<float, 4> color;
		static const VertexDescriptors descriptor;
	};

	// The GPU reads these records as they are.
	static_assert(sizeof(Vertex_3F) == 12);
	static_assert(sizeof(Vertex_2F2F) == 16);
	static_assert(sizeof(Vertex_3F2F) == 20);
	static_assert(sizeof(Vertex_3F2F3F) == 32);
	static_assert(sizeof(Vertex_3F3F3F) == 36);
	static_assert(sizeof(Vertex_3F2F3F1UI) == 36);
	static_assert(sizeof(Vertex_3F2F3F32B) == 36);
	static_assert(sizeof(Vertex_3F2F3F4F) == 48);
}
