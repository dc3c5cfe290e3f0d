#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/thread/thread.h>

#include "runtime.h"

#include <unordered_map>

pod::Graph::Storage zy::graph::storage;

namespace {
	// Storages by address with the registration they have now. A storage released and freed
	// leaves the table, so an address taken again by another storage gets a new registration.
	struct Registry {
		std::unordered_map<const pod::Graph::Storage*, std::uint64_t> live;
		std::uint64_t next = 0;
		// What loader threads take as current; set by the main thread. Before any scene made its
		// storage current, loads go to the process-wide one; once a scene's storage is released,
		// to none until the next scene's is current.
		zy::graph::Target published;
		bool everPublished = false;
		std::mutex publishedMutex;
	};
	Registry& registry() {
		// Never destroyed: loader threads may still ask while the library unloads.
		static auto* instance = new Registry;
		return *instance;
	}
}

pod::Graph::Storage& zy::graph::targetStorage() {
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (zy::graph::globalStorage || &scene == &zy::Entity::null) return zy::graph::storage;
	return scene.getComponent<pod::Graph::Storage>();
}

pod::Graph::Storage& zy::graph::storageOf(zy::Entity& scene) {
	if (zy::graph::globalStorage || &scene == &zy::Entity::null) return zy::graph::storage;
	return scene.getComponent<pod::Graph::Storage>();
}

std::mutex& zy::graph::storageMutex() {
	static std::mutex mutex;
	return mutex;
}

std::uint64_t zy::graph::runtime::registration(const pod::Graph::Storage& storage) {
	auto& live = registry().live;
	auto found = live.find(&storage);
	return found == live.end() ? 0 : found->second;
}

std::uint64_t zy::graph::runtime::enlist(pod::Graph::Storage& storage) {
	auto& r = registry();
	auto [at, added] = r.live.try_emplace(&storage, 0);
	if (added) at->second = ++r.next;
	return at->second;
}

void zy::graph::runtime::delist(const pod::Graph::Storage& storage) {
	auto& r = registry();
	r.live.erase(&storage);
	std::lock_guard guard(r.publishedMutex);
	// Loads begun from now on have nowhere to go until the next scene's storage is current.
	if (r.published.storage == &storage) r.published = {};
}

void zy::graph::runtime::publish(pod::Graph::Storage& storage, bool lightmaps) {
	auto& r = registry();
	std::lock_guard lock(storageMutex());
	const std::uint64_t id = enlist(storage);
	std::lock_guard guard(r.publishedMutex);
	r.published = {&storage, id, lightmaps};
	r.everPublished = true;
}

bool zy::graph::runtime::lightmapsAllowed() {
	if (zy::thread::isMain()) return sceneAllowsLightmaps();
	auto& r = registry();
	std::lock_guard guard(r.publishedMutex);
	return !r.published.storage || r.published.lightmaps;
}

bool zy::graph::runtime::sceneAllowsLightmaps() {
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (&scene == &zy::Entity::null || !scene.hasComponent<zy::Serializer>()) return true;
	const auto& use = member(member(std::as_const(scene).getComponent<zy::Serializer>(), "light"), "useLightmaps");
	return !(use.is_boolean() && !use.get<bool>());
}

zy::graph::Target zy::graph::currentTarget() {
	if (zy::thread::isMain()) {
		auto& target = targetStorage();
		std::lock_guard lock(storageMutex());
		return {&target, runtime::enlist(target), runtime::sceneAllowsLightmaps()};
	}
	auto& r = registry();
	{
		std::lock_guard guard(r.publishedMutex);
		if (r.published.storage || r.everPublished) return r.published;
	}
	std::lock_guard lock(storageMutex());
	return {&zy::graph::storage, runtime::enlist(zy::graph::storage), true};
}

bool zy::graph::holds(const Target& target) {
	return target.storage && target.id && runtime::registration(*target.storage) == target.id;
}
