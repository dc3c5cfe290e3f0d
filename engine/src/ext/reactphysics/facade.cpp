/*
 * Forwards the engine's physics calls to the library backend; a tick without a scene uses the
 * current one.
 */
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/time/frame_clock.h>

void zy::physics::initialize(zy::Entity& scene) {
	ext::reactphysics::initialize(scene);
}

void zy::physics::initialize() {
	ext::reactphysics::initialize();
}

void zy::physics::tick(zy::Entity& scene) {
	// The clock advances first, since the backend's stepping reads the frame's delta from it.
	zy::time::advance();
	ext::reactphysics::tick(scene, zy::time::delta.load());
}

void zy::physics::tick() {
	tick(zy::scene::getCurrentScene());
}

void zy::physics::terminate(zy::Entity& entity) {
	ext::reactphysics::terminate(entity);
}

void zy::physics::terminate() {
	ext::reactphysics::terminate();
}
