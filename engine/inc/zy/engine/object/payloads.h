#pragma once

#include <cstdint>
#include <string>

namespace zy {
	class Entity;
}

namespace pod::payloads {
	// Names an entity in a hook payload ("system:Destroy" and others); the pointer may be null.
	struct Entity {
		std::uint64_t uid = 0;
		zy::Entity* pointer = nullptr;
	};

	// An animation request ("animation:Set.%UID%"), played by the entity's graph.
	struct QueueAnimationPayload {
		bool loop = true;
		float speed = 1.0f;
		std::string name;
	};
}
