#include "cache.h"

#include <zy/engine/graph/graph.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <algorithm>

void zy::scene::tick() {
	if (scenes.empty()) return;
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick start");
	zy::Entity& scene = getCurrentScene();
	zy::physics::tick(scene);
	getGraph(scene);

	// Copies: the cached batches serve the next frames too.
	const auto& tasks = cache::live().tasks;
	pod::Thread::Tasks parallel = tasks.parallel;
	pod::Thread::Tasks serial = tasks.serial;
	auto workers = zy::thread::execute(parallel);
	zy::thread::execute(serial);
	// One entry per task handed out: each worker needs waiting for once.
	std::sort(workers.begin(), workers.end());
	workers.erase(std::unique(workers.begin(), workers.end()), workers.end());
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
