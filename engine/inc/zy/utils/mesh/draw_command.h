#pragma once

#include <cstdint>

namespace pod {
	// One indirect draw: the first five words are Vulkan's indexed indirect draw
	// command in its order, the rest are the engine's. Meshes keep these records
	// in their indirect input and the scene-graph storage uploads them as they are.
	struct DrawCommand {
		std::uint32_t indices = 0;    // index count
		std::uint32_t instances = 0;  // instance count
		std::uint32_t indexID = 0;    // first index
		std::int32_t vertexID = 0;    // vertex offset added to every index
		std::uint32_t instanceID = 0; // first instance
		std::uint32_t auxID = 0;
		std::uint32_t materialID = 0;
		std::uint32_t vertices = 0;   // vertex count

		bool operator==(const DrawCommand&) const = default;
	};
	static_assert(sizeof(DrawCommand) == 32);
}
