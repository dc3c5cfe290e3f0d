#include "storage.h"

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/engine/scene/scene.h>

#include <algorithm>

namespace {
	bool onSceneStack(const zy::Entity* entity) {
		const auto& scenes = zy::scene::scenes;
		return std::find(scenes.begin(), scenes.end(), entity) != scenes.end();
	}

	// Marked entities go, and so do initialized ones that no longer hang anywhere. An entity
	// that was never given a uid and never marked may still be in a worker's hands: it is
	// left alone without reading anything but its state flags.
	bool collectable(const zy::Entity& entity) {
		const bool marked = entity.isMarked();
		if (!marked && !entity.wasInitialized()) return false;
		if (onSceneStack(&entity)) return false;
		return marked || !entity.hasParent();
	}
}

std::size_t zy::instantiator::collect(std::uint8_t) {
	std::vector<zy::Entity*> ordinary, scenes;
	for (const auto& tracked : storage::entities()) {
		zy::Entity* entity = tracked.entity;
		if (!collectable(*entity)) continue;
		(entity->hasComponent<zy::SceneBehavior::Metadata>() ? scenes : ordinary).push_back(entity);
	}
	// Scene roots after everything else. The list is fixed: an entity whose parent is destroyed
	// here is unlinked and marked, and goes with the next collection.
	std::size_t collected = 0;
	for (const auto* pass : {&ordinary, &scenes}) {
		for (zy::Entity* entity : *pass) {
			if (!valid(entity)) continue;
			free(entity);
			++collected;
		}
	}
	return collected;
}

zy::Entity* zy::instantiator::reuse(std::size_t size) {
	zy::Entity* larger = nullptr;
	for (const auto& [entity, held] : storage::entities()) {
		if (!collectable(*entity)) continue;
		if (held == size) return entity;
		if (held > size) larger = entity;
	}
	return larger;
}
