#include "cache.h"

#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace {
	using ObjectMetadata = zy::ObjectBehavior::Metadata;

	zy::SceneBehavior::Metadata metadata;
	// The tick functions the batches call, copied at the rebuild: a task refers to its function
	// here, which keeps tasks small enough to copy every frame without allocating.
	std::shared_ptr<const zy::scene::cache::Functions> functions;
	// The scene the cache was built from: asked for another one, it starts over. The uid tells
	// a new scene apart from an old one at the same address.
	const zy::Entity* builtFrom = nullptr;
	zy::Entity::uid_t builtFromUid = 0;
	// Set from any thread (workers bind behaviors to the entities they build).
	constinit std::atomic<bool> stale{false};
	// Counts the times the main thread's list was emptied or filled: users of the list may keep
	// what they derived from it while this stays the same.
	std::uint64_t builds = 0;

	// What other threads read, copied from the cache at each rebuild.
	struct Published {
		std::mutex mutex;
		std::uint64_t version = 0;
		zy::stl::vector<zy::Entity*> graph;
		zy::stl::unordered_map<std::string, zy::Entity*> controllers;
	};
	Published& published() {
		static Published* instance = new Published;
		return *instance;
	}

	// Another thread's own copy of the published list, kept until it asks again.
	struct ThreadCopy {
		std::uint64_t version = std::numeric_limits<std::uint64_t>::max();
		zy::stl::vector<zy::Entity*> graph;
	};
	thread_local ThreadCopy threadCopy;

	void publish() {
		auto& shared = published();
		std::lock_guard lock(shared.mutex);
		shared.graph = metadata.graph;
		shared.controllers = metadata.cache.controllers;
		++shared.version;
		// After the list: a thread that sees the bump reads the new one.
		ext::vulkan::registry::changed();
	}

	zy::stl::vector<zy::Entity*>& readPublished() {
		auto& shared = published();
		std::lock_guard lock(shared.mutex);
		if (threadCopy.version != shared.version) {
			threadCopy.graph = shared.graph;
			threadCopy.version = shared.version;
		}
		return threadCopy.graph;
	}

	// An entity without a uid is still being built: the asset requests its document queued on it
	// wait for its initialize, and ticking it would fire them under uid 0, where nobody listens,
	// losing them. So it is left out like one without object metadata; its children are judged
	// on their own.
	bool listed(const zy::Entity& entity) {
		if (!entity.isValid() || !entity.hasComponent<ObjectMetadata>()) return false;
		return !entity.getComponent<ObjectMetadata>().isStatic;
	}

	// Logs around the behavior's tick, naming the behavior by its record and the entity.
	pod::Thread::function_t loggingTask(const pod::Behavior& behavior, zy::Entity* entity) {
		return [type = std::string(behavior.type), entity, behavior] {
			if (behavior.traits.multithread) ZY_LOG_DEBUG("Parallel {} task executing: {}: {}", type, entity->getName(), entity->getUid());
			else ZY_LOG_DEBUG("Serial {} task executing: {}: {}", type, entity->getName(), entity->getUid());
			if (behavior.tick) behavior.tick(*entity);
			if (behavior.traits.multithread) ZY_LOG_DEBUG("Parallel {} task exectued: {}: {}", type, entity->getName(), entity->getUid());
			else ZY_LOG_DEBUG("Serial {} task exectued: {}: {}", type, entity->getName(), entity->getUid());
		};
	}

	void rebuild(zy::Entity& scene) {
		++builds;
		auto owned = std::make_shared<zy::scene::cache::Functions>();
		auto& serial = metadata.tasks.serial;
		auto& parallel = metadata.tasks.parallel;
		serial = zy::thread::schedule(false, true);
		parallel = zy::thread::schedule(true, false);
		const bool logging = zy::scene::printTaskCalls;
		scene.process([&](zy::Entity* entity) {
			if (!listed(*entity)) return;
			metadata.graph.push_back(entity);
			if (logging) {
				for (const pod::Behavior& behavior : entity->getBehaviors())
					if (behavior.traits.ticks) (behavior.traits.multithread ? parallel : serial).queue.push_back(loggingTask(behavior, entity));
				return;
			}
			const auto& ticks = entity->getGraph().tick;
			for (auto* list : {&ticks.serial, &ticks.parallel}) {
				auto& batch = list == &ticks.serial ? serial : parallel;
				for (const auto& function : *list) {
					const auto* stored = &owned->emplace_back(function);
					batch.queue.push_back([stored, entity] { (*stored)(*entity); });
				}
			}
		});
		functions = std::move(owned);
	}
}

zy::SceneBehavior::Metadata& zy::scene::cache::live() {
	return metadata;
}

std::shared_ptr<const zy::scene::cache::Functions> zy::scene::cache::tickFunctions() {
	return functions;
}

void zy::scene::cache::publishControllers() {
	auto& shared = published();
	std::lock_guard lock(shared.mutex);
	shared.controllers = metadata.cache.controllers;
}

zy::Entity* zy::scene::cache::publishedController(const std::string& name) {
	auto& shared = published();
	std::lock_guard lock(shared.mutex);
	auto it = shared.controllers.find(name);
	return it == shared.controllers.end() ? nullptr : it->second;
}

void zy::scene::invalidateGraphs() {
	// Off the main thread the stack may be changing: staleness is then set either way, which
	// costs at most one needless rebuild.
	if (zy::thread::isMain()) {
		bool loaded = false;
		for (const zy::Entity* scene : scenes) loaded = loaded || scene;
		if (!loaded) return;
	}
	stale = true;
	ext::vulkan::registry::changed();
}

void zy::Scene::invalidateGraph() {
	stale = true;
	ext::vulkan::registry::changed();
}

namespace {
	void startOver(const zy::Entity* scene, zy::Entity::uid_t uid) {
		++builds;
		metadata.cache.controllers.clear();
		metadata.graph.clear();
		metadata.tasks.serial = {};
		metadata.tasks.parallel = {};
		builtFrom = scene;
		builtFromUid = uid;
		ext::vulkan::registry::changed();
	}
}

namespace {
	// Looked at before it is cleared: most calls find it clear, and a plain read costs far less.
	bool takeStale() {
		return stale.load(std::memory_order_relaxed) && stale.exchange(false);
	}
}

void zy::scene::cache::dropStale(const zy::Entity& scene) {
	if (takeStale() || builtFrom != &scene || builtFromUid != scene.getUid()) startOver(&scene, scene.getUid());
}

namespace {
	zy::stl::vector<zy::Entity*>& graphOnMain(zy::Entity& scene) {
		if (takeStale() || builtFrom != &scene || builtFromUid != scene.getUid()) startOver(&scene, scene.getUid());
		if (!metadata.graph.empty()) return metadata.graph;
		rebuild(scene);
		ext::vulkan::states::rebuild = true;
		publish();
		return metadata.graph;
	}
}

zy::stl::vector<zy::Entity*>& zy::scene::getGraph(zy::Entity& scene) {
	if (!zy::thread::isMain()) return readPublished();
	return graphOnMain(scene);
}

zy::stl::vector<zy::Entity*> zy::scene::getGraph(zy::Entity& scene, bool reverse) {
	const auto& graph = getGraph(scene);
	if (!reverse) return graph;
	return zy::stl::vector<zy::Entity*>(graph.rbegin(), graph.rend());
}

std::uint64_t zy::scene::graphVersion(zy::Entity& scene) {
	if (!zy::thread::isMain()) {
		readPublished();
		return threadCopy.version;
	}
	graphOnMain(scene);
	return builds;
}
