#include "cache.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <algorithm>

namespace {
	// Task i goes to worker i mod n, as handing them out one by one in turn would; one
	// hand-over per worker spares a lock and a wake-up per task, which is most of the cost.
	zy::thread::container_t startParallel(const pod::Thread::Tasks& parallel) {
		const std::size_t count = parallel.queue.size();
		const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, zy::thread::workers)));
		auto bundles = zy::thread::schedule(true, false);
		for (std::size_t first = 0; first < workers; ++first) {
			bundles.queue.push_back([&parallel, first, workers, count] {
				for (std::size_t i = first; i < count; i += workers) parallel.queue[i]();
			});
		}
		auto chosen = zy::thread::execute(bundles);
		std::sort(chosen.begin(), chosen.end());
		chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
		return chosen;
	}
}

void zy::scene::tick() {
	if (scenes.empty()) return;
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick start");
	zy::Entity& scene = getCurrentScene();
	// First thing: finished asset loads are handed to their entities, and the requests queued
	// since the last frame go to the loader threads, which nothing waits for.
	zy::asset::processQueue();
	zy::physics::tick(scene);
	getGraph(scene);

	// Copies, and what their tasks call: a tick that makes the cache rebuild mid-frame
	// changes the next frame, not this one.
	const auto functions = cache::tickFunctions();
	const auto& tasks = cache::live().tasks;
	const pod::Thread::Tasks parallel = tasks.parallel;
	pod::Thread::Tasks serial = tasks.serial;
	auto workers = startParallel(parallel);
	zy::thread::execute(serial);
	zy::thread::wait(workers);

	zy::graph::tick(scene);
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick end");
}

void zy::scene::render() {
	if (scenes.empty()) return;
	zy::Entity& scene = getCurrentScene();
	for (zy::Entity* entity : getGraph(scene, true)) entity->render();
	zy::graph::render(scene);
}
