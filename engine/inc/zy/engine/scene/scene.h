#pragma once

#include <zy/engine/object/entity.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	// A root entity with the scene behavior; adds no data.
	class Scene : public Entity {
	public:
		Scene();
	};
}

namespace zy::scene {
	// Loaded scenes, oldest first; the last is the current one.
	extern zy::stl::vector<zy::Entity*> scenes;

	// Marks the current scene's cached entity list stale; nothing while no scene is loaded.
	void invalidateGraphs();
	// The last loaded scene, or zy::Entity::null.
	zy::Entity& getCurrentScene();
}
