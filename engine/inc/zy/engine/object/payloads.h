#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/json/value.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/serialize/serializer.h>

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

	// "menu:Open": the menu's name and settings merged into the menu entity's document.
	struct menuOpen {
		std::string name;
		ext::json::Value metadata;
	};

	// "entity:Spawn": a child loaded from `filename` (or from `metadata` when it is empty) under
	// the entity of `uid` (0: the one at `pointer`, else the scene) and placed by `transform`.
	struct entitySpawn {
		std::string filename;
		zy::Serializer metadata;
		pod::Transform<float> transform;
		std::uint64_t uid = 0;
		zy::Entity* pointer = nullptr;
	};
}
