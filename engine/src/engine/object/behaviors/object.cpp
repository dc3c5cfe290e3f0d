#include <zy/engine/object/behaviors/object.h>
#include <zy/engine/asset/hand_over.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/emitter.h>
#include <zy/utils/io/path.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/frame_clock.h>

#include <cstdint>
#include <iterator>
#include <utility>

#include "object/parts.h"

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	zy::StaticInitialization objectBehaviorRegistration([] { zy::instantiator::registerBehavior<zy::ObjectBehavior>(); });

	void updateComponents(zy::Entity& entity) {
		const std::uint32_t present = entity.presentComponents<zy::Audio, zy::SoundEmitter, zy::MappedSoundEmitter, pod::Graph>();
		if (!present) return;
		if (present & 1u) entity.getComponent<zy::Audio>().update();
		if (present & 2u) entity.getComponent<zy::SoundEmitter>().update();
		if (present & 4u) entity.getComponent<zy::MappedSoundEmitter>().update();
		if (present & 8u) zy::graph::update(entity.getComponent<pod::Graph>());
	}

	void reloadWhenChanged(zy::Entity& entity, Metadata& metadata) {
		if (!metadata.hotReload) return;
		const auto mtime = zy::io::mtime(metadata.source);
		if (metadata.mtime >= mtime) return;
		metadata.mtime = mtime;
		entity.reload(false);
	}

	void followParent(zy::Entity& entity, const Metadata& metadata) {
		if (!metadata.track || !entity.hasParent()) return;
		const auto parent = zy::transform::flatten(entity.getParent().getComponent<pod::Transform<float>>());
		entity.getComponent<pod::Transform<float>>().position = parent.position + metadata.transform.position;
	}

	void fire(zy::Entity& entity, Metadata::Queued& entry) {
		if (entry.kind == 1) entity.callHook(entry.name, entry.userdata);
		else if (entry.kind == -1) entity.callHook<ext::json::Value>(entry.name, entry.json);
		else entity.callHook(entry.name);
	}

	// Due calls are taken out under the lock and fired without it, since they queue further
	// calls themselves; those land after the pending ones and wait for the next tick. A loaded
	// asset's hand-over waits, with the calls after it, once the frame's share is spent.
	void fireDueCalls(zy::Entity& entity, Metadata& metadata) {
		zy::stl::vector<Metadata::Queued> due;
		{
			std::lock_guard lock(metadata.queueLock.mutex);
			if (metadata.queue.empty()) return;
			const double now = zy::time::current.load();
			zy::stl::vector<Metadata::Queued> pending;
			for (auto& entry : metadata.queue) (now > entry.due ? due : pending).push_back(std::move(entry));
			metadata.queue = std::move(pending);
		}
		for (std::size_t i = 0; i < due.size(); ++i) {
			if (due[i].name != "asset:Load.%UID%") {
				fire(entity, due[i]);
				continue;
			}
			if (!zy::asset::handOver::allows()) {
				std::lock_guard lock(metadata.queueLock.mutex);
				metadata.queue.insert(metadata.queue.begin(), std::make_move_iterator(due.begin() + static_cast<std::ptrdiff_t>(i)),
					std::make_move_iterator(due.end()));
				return;
			}
			const zy::asset::handOver::Spending spending;
			fire(entity, due[i]);
		}
	}
}

namespace {
	// Destroys nested this deep on one thread leave the children to the outermost destroy, which
	// takes them in a loop of its own: a tree as deep as a script makes needs no stack of that
	// depth. Shallower trees go depth first, every child before its parent's end.
	constexpr std::uint32_t deepestNestedDestroy = 64;
	thread_local std::uint32_t nestedDestroys = 0;
	thread_local zy::stl::vector<zy::Entity*>* leftToOutermost = nullptr;

	void destroyChildren(const zy::Entity::container_t& listed) {
		if (listed.empty()) return;
		if (leftToOutermost && nestedDestroys >= deepestNestedDestroy) {
			leftToOutermost->insert(leftToOutermost->end(), listed.begin(), listed.end());
			return;
		}
		// A copy: each child leaves the list as it is destroyed.
		const zy::Entity::container_t children = listed;
		zy::stl::vector<zy::Entity*> left;
		const bool outermost = !leftToOutermost;
		if (outermost) leftToOutermost = &left;
		++nestedDestroys;
		for (zy::Entity* child : children)
			if (child) child->destroy();
		--nestedDestroys;
		if (!outermost) return;
		while (!left.empty()) {
			zy::Entity* child = left.back();
			left.pop_back();
			if (child) child->destroy();
		}
		leftToOutermost = nullptr;
	}
}

void zy::ObjectBehavior::attach(zy::Entity& entity) {
	entity.addBehavior(zy::behavior::record<zy::ObjectBehavior>());
}

void zy::ObjectBehavior::initialize(zy::Entity& entity) {
	if (!entity.isValid()) entity.setUid();
	zy::Entity& scene = zy::scene::getCurrentScene();
	entity.getComponent<Metadata>();
	auto& document = entity.getComponent<zy::Serializer>();
	entity.getComponent<pod::Transform<float>>();

	zy::objectBehavior::countAssets(entity);
	zy::objectBehavior::addHooks(entity, scene);
	const auto& physics = std::as_const(document)["physics"];
	if (physics.is_object()) zy::objectBehavior::buildPhysics(entity, physics);
	zy::objectBehavior::addSerializationHooks(entity);
	entity.getComponent<Metadata>().deserialize(entity, document);
}

void zy::ObjectBehavior::tick(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	updateComponents(entity);
	reloadWhenChanged(entity, metadata);
	followParent(entity, metadata);
	fireDueCalls(entity, metadata);
}

void zy::ObjectBehavior::render(zy::Entity&) {}

void zy::ObjectBehavior::destroy(zy::Entity& entity) {
	const auto& metadata = entity.getComponent<Metadata>();
	for (const auto& [name, uids] : metadata.hooks)
		for (auto uid : uids) zy::hooks.removeHook(name, uid);

	zy::objectBehavior::releaseComponents(entity);

	// Each valid child detaches itself in its own destroy.
	destroyChildren(entity.getChildren());
	if (entity.hasParent()) entity.getParent().removeChild(entity);
	entity.unsetUid();
}

void zy::ObjectBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	if (track) document["system"]["transform"]["track"] = "parent";
}

void zy::ObjectBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	// The offset kept is the transform the entity had when tracking was switched on.
	if (!track) transform = entity.getComponent<pod::Transform<float>>();
	const auto& mode = std::as_const(document)["system"]["transform"]["track"];
	if (mode.is_string()) track = mode.get<std::string>() == "parent";
}
