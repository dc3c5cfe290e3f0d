#pragma once

#include <cstdint>

namespace zy {
	class Entity;
}

namespace pod::payloads {
	// Names an entity in a hook payload ("system:Destroy" and others); the pointer may be null.
	struct Entity {
		std::uint64_t uid = 0;
		zy::Entity* pointer = nullptr;
	};
}
