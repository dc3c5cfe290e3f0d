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
		// The entity made for the node when the graph was processed. The graph holds it until the
		// graph is started; from then on it lives in the scene, which may end it at any time, and
		// counts only while the entity of `uid` (0 until then) still lives at `entity`: it is
		// reached through zy::graph::entity.
		zy::Entity* entity = nullptr;
		std::uint64_t uid = 0;
		// Local transform; its reference is the parent node's transform once the graph is read.
		pod::Transform<float> transform{};
	};
}
