#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/engine/object/entity.h>
#include <zy/utils/time/frame_clock.h>

// No simulation yet: entities get their physics component but no body, and scenes no world.
// The frame clock is real: delayed hook calls fall due against it.
void ext::reactphysics::create(zy::Entity& entity, const pod::Vector3f&) {
	entity.getComponent<pod::Physics>();
}

void ext::reactphysics::create(zy::Entity& entity, float, float) {
	entity.getComponent<pod::Physics>();
}

void ext::reactphysics::destroy(zy::Entity& entity) {
	if (!entity.hasComponent<pod::Physics>()) return;
	auto& physics = entity.getComponent<pod::Physics>();
	if (physics.body && physics.world) physics.body = nullptr;
}

void zy::physics::initialize(zy::Entity&) {}

void zy::physics::tick(zy::Entity&) {
	zy::time::advance();
}

void zy::physics::terminate(zy::Entity&) {}
