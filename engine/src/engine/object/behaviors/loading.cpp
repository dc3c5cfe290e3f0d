#include <zy/engine/object/behaviors/loading.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/log.h>
#include <zy/utils/static/initialization.h>

#include <mutex>

// The tick runs on a worker while the main thread adds children, moves entities and counts
// asset reports in the same subtree. So the worker only asks: it queues "system:Load.Check"
// on its entity, and the walk runs when the entity's queue fires on the main thread, where
// the subtree holds still.

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	zy::StaticInitialization loadingBehaviorRegistration([] { zy::instantiator::registerBehavior<zy::LoadingBehavior>(); });

	const std::string checkHook = "system:Load.Check.%UID%";

	bool isRequest(const std::string& name) {
		return name == "asset:QueueLoad.%UID%" || name == "asset:Load.%UID%";
	}

	// Every counted entity below this one has all its assets, and none of this entity's own
	// asset requests (document assets among them, which become children) is still waiting.
	bool subtreeLoaded(zy::Entity& entity) {
		auto& metadata = entity.getComponent<Metadata>();
		{
			std::lock_guard lock(metadata.queueLock.mutex);
			for (const auto& entry : metadata.queue)
				if (isRequest(entry.name)) return false;
		}
		std::size_t counted = 0;
		std::size_t complete = 0;
		for (zy::Entity* child : entity.getChildren()) {
			if (!child) continue;
			child->process([&](zy::Entity* descendant) {
				if (!descendant->isValid() || !descendant->hasComponent<Metadata>()) return;
				++counted;
				const auto& assets = descendant->getComponent<Metadata>().assets;
				if (assets.parsed >= assets.total) ++complete;
			});
		}
		return counted == complete;
	}

	void check(zy::Entity& entity) {
		auto& metadata = entity.getComponent<Metadata>();
		{
			std::lock_guard lock(metadata.queueLock.mutex);
			if (metadata.loadFinished) return;
		}
		if (!subtreeLoaded(entity)) return;
		{
			std::lock_guard lock(metadata.queueLock.mutex);
			metadata.loadFinished = true;
		}
		entity.lazyCallHook("system:Load.Finished.%UID%");
	}

	void finish(zy::Entity& entity) {
		auto& metadata = entity.getComponent<Metadata>();
		bool finished = false;
		{
			std::lock_guard lock(metadata.queueLock.mutex);
			finished = metadata.loadFinished;
		}
		if (!finished) {
			ZY_LOG_ERROR("invalid hook invocation: system:Load.Finished: {}", entity.getUid());
			return;
		}
		entity.removeBehavior(zy::behavior::record<zy::LoadingBehavior>());

		zy::Entity& placeholder = entity.getParent();
		zy::Entity& scene = zy::scene::getCurrentScene();
		if (placeholder.getUid() == scene.getUid()) return;
		// Without a scene to move into, or a placeholder to dispose of, the entity stays where it is.
		if (&scene == &zy::Entity::null || &placeholder == &zy::Entity::null) return;

		scene.moveChild(entity);
		placeholder.getParent().removeChild(placeholder);
		// Hidden at once: the scene deletes it only on a later tick.
		placeholder.process([](zy::Entity* node) {
			if (!node->isValid() || !node->hasComponent<pod::Transform<float>>()) return;
			node->getComponent<pod::Transform<float>>().scale = {0, 0, 0};
			node->render();
		});
		// The collection may free the placeholder before the call fires: the scene checks the
		// pointer against the uid then.
		scene.queueHook("system:Destroy", pod::payloads::Entity{placeholder.getUid(), &placeholder}, 0.0f);
	}
}

void zy::LoadingBehavior::initialize(zy::Entity& entity) {
	zy::Entity* self = &entity;
	entity.addHook(checkHook, [self] { check(*self); });
	entity.addHook("system:Load.Finished.%UID%", [self] { finish(*self); });
}

void zy::LoadingBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<zy::ObjectBehavior::Metadata>();
	{
		std::lock_guard lock(metadata.queueLock.mutex);
		if (metadata.loadFinished) return;
		// One question at a time.
		for (const auto& entry : metadata.queue)
			if (entry.name == checkHook) return;
	}
	entity.queueHook(checkHook, 0.0f);
}
