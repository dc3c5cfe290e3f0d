#include "cache.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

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
	pod::Thread::Tasks parallel = tasks.parallel;
	pod::Thread::Tasks serial = tasks.serial;
	// The frame waits for its own tasks only, never for other work the workers were given.
	auto batch = zy::thread::dispatch(parallel);
	zy::thread::execute(serial);
	zy::thread::wait(batch);

	zy::graph::tick(scene);
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick end");
}

void zy::scene::render() {
	if (scenes.empty()) return;
	zy::Entity& scene = getCurrentScene();
	for (zy::Entity* entity : getGraph(scene, true)) entity->render();
	zy::graph::render(scene);
}
