#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/math/transform.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	class Entity;
}

namespace pod {
	// One node of a scene graph. Indices name positions in the graph's node, mesh and skin lists.
	struct Node {
		std::string name;          // also the key of the node's light in the graph's light table
		std::int32_t index = -1;   // position in the graph's node list; -1 for the root
		std::int32_t parent = -1;
		std::int32_t mesh = -1;
		std::int32_t skin = -1;
		zy::stl::vector<std::int32_t> children;
		// The entity made for the node when the graph was processed; not owned.
		zy::Entity* entity = nullptr;
		// Local transform; its reference is the parent node's transform once the graph is read.
		pod::Transform<float> transform{};
	};
}
