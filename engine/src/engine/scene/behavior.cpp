#include <zy/engine/scene/behavior.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/vulkan/settings.h>

void zy::SceneBehavior::attach(zy::Entity& entity) {
	entity.addBehavior(zy::behavior::record<zy::SceneBehavior>());
}

void zy::SceneBehavior::initialize(zy::Entity& scene) {
	ext::vulkan::states::rebuild = true;
	// Global names: every scene that still exists has its own handler on them.
	scene.addHook("system:Renderer.QueueRebuild", [] { ext::vulkan::states::rebuild = true; });
	zy::Entity* self = &scene;
	scene.addHook("system:Destroy", [self](pod::payloads::Entity& payload) {
		if (payload.pointer) {
			// A queued payload may outlive its entity, and the storage may hold a new one by
			// now: the pointer counts only while the entity of that uid still lives there. A
			// payload without uid names an entity not initialized yet, which only its pointer names.
			if (payload.uid == 0 || zy::instantiator::valid(payload.pointer, payload.uid)) payload.pointer->queueDeletion();
			return;
		}
		if (payload.uid == 0) return;
		// Only the scene's own entities: a scene already unloaded has none left.
		payload.pointer = self->findByUid(payload.uid);
		if (payload.pointer) payload.pointer->queueDeletion();
	});
	zy::physics::initialize(scene);
	zy::graph::initialize(scene);
	scene.getComponent<Metadata>();
}

void zy::SceneBehavior::tick(zy::Entity&) {}
void zy::SceneBehavior::render(zy::Entity&) {}

void zy::SceneBehavior::destroy(zy::Entity&) {
	ext::vulkan::states::rebuild = true;
}

void zy::SceneBehavior::Metadata::serialize(zy::Entity&, zy::Serializer&) {}
void zy::SceneBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer&) {}
