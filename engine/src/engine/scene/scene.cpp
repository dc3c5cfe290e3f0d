#include <zy/engine/scene/scene.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/behavior.h>
#include <zy/utils/static/initialization.h>

#include <atomic>

// Constant-initialised, so entities built while the library loads can already ask for it.
constinit zy::stl::vector<zy::Entity*> zy::scene::scenes;

namespace {
	std::atomic<bool> graphsInvalidated{false};

	zy::StaticInitialization STATIC_INITIALIZATION_0([] {
		zy::instantiator::registerObject<zy::Scene>("Scene");
		zy::instantiator::registerBehavior<zy::ObjectBehavior>();
		zy::instantiator::registerBinding("Scene", "ObjectBehavior");
		zy::instantiator::registerBehavior<zy::SceneBehavior>();
		zy::instantiator::registerBinding("Scene", "SceneBehavior");
	});
}

zy::Scene::Scene() {
	zy::SceneBehavior::attach(*this);
}

void zy::scene::invalidateGraphs() {
	for (const zy::Entity* scene : scenes) {
		if (!scene) continue;
		graphsInvalidated = true;
		return;
	}
}

zy::Entity& zy::scene::getCurrentScene() {
	if (scenes.empty() || !scenes.back()) return zy::Entity::null;
	return *scenes.back();
}
