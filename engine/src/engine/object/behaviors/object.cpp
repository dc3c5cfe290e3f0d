#include <zy/engine/object/behaviors/object.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	zy::StaticInitialization STATIC_INITIALIZATION_0([] { zy::instantiator::registerBehavior<zy::ObjectBehavior>(); });
}

void zy::ObjectBehavior::attach(zy::Entity& entity) {
	entity.addBehavior(zy::behavior::record<zy::ObjectBehavior>());
}

void zy::ObjectBehavior::initialize(zy::Entity& entity) {
	if (!entity.isValid()) entity.setUid();
	entity.getComponent<Metadata>();
}

void zy::ObjectBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	// Due calls are taken out under the lock and fired without it: they queue further calls.
	zy::stl::vector<Metadata::Queued> due;
	{
		std::lock_guard lock(metadata.queueLock.mutex);
		if (metadata.queue.empty()) return;
		const double now = zy::time::current.load();
		zy::stl::vector<Metadata::Queued> pending;
		for (auto& entry : metadata.queue) (now > entry.due ? due : pending).push_back(std::move(entry));
		metadata.queue = std::move(pending);
	}
	for (auto& entry : due) {
		if (entry.kind == 1) entity.callHook(entry.name, entry.userdata);
		else if (entry.kind == -1) entity.callHook<ext::json::Value>(entry.name, entry.json);
		else entity.callHook(entry.name);
	}
}

void zy::ObjectBehavior::render(zy::Entity&) {}

void zy::ObjectBehavior::destroy(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	for (const auto& [name, uids] : metadata.hooks)
		for (auto uid : uids) zy::hooks.removeHook(name, uid);
	metadata.hooks.clear();

	// Each valid child detaches itself in its own destroy.
	const zy::Entity::container_t children = entity.getChildren();
	for (zy::Entity* child : children)
		if (child) child->destroy();
	if (entity.hasParent()) entity.getParent().removeChild(entity);
	entity.unsetUid();
}
