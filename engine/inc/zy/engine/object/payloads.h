#pragma once

#include <cstdint>
#include <string>

namespace zy {
	class Entity;
}

namespace pod::payloads {
	// Names an entity in a hook payload ("system:Destroy" and others) by its uid. The pointer may be
	// null; once the payload outlives the call that made it, trust it only while the entity of that
	// uid lives there (zy::instantiator::valid).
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
