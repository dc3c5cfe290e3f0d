#include <zy/engine/scene/behavior.h>

void zy::SceneBehavior::attach(zy::Entity& entity) {
	entity.addBehavior(zy::behavior::record<zy::SceneBehavior>());
}

void zy::SceneBehavior::initialize(zy::Entity& entity) {
	entity.getComponent<Metadata>();
}

void zy::SceneBehavior::tick(zy::Entity&) {}
void zy::SceneBehavior::render(zy::Entity&) {}
void zy::SceneBehavior::destroy(zy::Entity&) {}
