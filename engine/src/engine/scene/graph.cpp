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
	// The batches the frames run, with the tick functions copied at the rebuild: a task refers
	// to its function there, which keeps tasks small.
	std::shared_ptr<const zy::scene::cache::Ticks> kept;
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
	pod::Behavior::function_t loggingTick(const pod::Behavior& behavior) {
		return [type = std::string(behavior.type), behavior](zy::Entity& entity) {
			if (behavior.traits.multithread) ZY_LOG_DEBUG("Parallel {} task executing: {}: {}", type, entity.getName(), entity.getUid());
			else ZY_LOG_DEBUG("Serial {} task executing: {}: {}", type, entity.getName(), entity.getUid());
			if (behavior.tick) behavior.tick(entity);
			if (behavior.traits.multithread) ZY_LOG_DEBUG("Parallel {} task exectued: {}: {}", type, entity.getName(), entity.getUid());
			else ZY_LOG_DEBUG("Serial {} task exectued: {}: {}", type, entity.getName(), entity.getUid());
		};
	}

	void rebuild(zy::Entity& scene) {
		++builds;
		auto built = std::make_shared<zy::scene::cache::Ticks>();
		auto& functions = built->functions;
		// Most entities share their tick functions: a plain function is kept once for all.
		zy::stl::unordered_map<void (*)(zy::Entity&), const pod::Behavior::function_t*> plain;
		const auto keep = [&](const pod::Behavior::function_t& function) -> const pod::Behavior::function_t* {
			const auto* target = function.target<void (*)(zy::Entity&)>();
			if (!target) return &functions.emplace_back(function);
			auto [found, added] = plain.try_emplace(*target, nullptr);
			if (added) found->second = &functions.emplace_back(function);
			return found->second;
		};
		const bool logging = zy::scene::printTaskCalls;
		scene.process([&](zy::Entity* entity) {
			if (!listed(*entity)) return;
			metadata.graph.push_back(entity);
			if (logging) {
				for (const pod::Behavior& behavior : entity->getBehaviors())
					if (behavior.traits.ticks)
						(behavior.traits.multithread ? built->parallel : built->serial).push_back({&functions.emplace_back(loggingTick(behavior)), entity});
				return;
			}
			const auto& ticks = entity->getGraph().tick;
			for (const auto& function : ticks.serial)
				if (function) built->serial.push_back({keep(function), entity});
			for (const auto& function : ticks.parallel)
				if (function) built->parallel.push_back({keep(function), entity});
		});
		kept = std::move(built);
	}
}

zy::SceneBehavior::Metadata& zy::scene::cache::live() {
	return metadata;
}

std::shared_ptr<const zy::scene::cache::Ticks> zy::scene::cache::ticks() {
	return kept;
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
		kept.reset();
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
