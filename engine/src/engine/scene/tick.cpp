#include "cache.h"

#include <zy/engine/asset/asset.h>
#include <zy/engine/asset/hand_over.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

namespace {
	// Each tick on its own: one that throws is logged and the next one runs.
	void runTicks(const zy::stl::vector<zy::scene::cache::Ticks::Call>& calls, const std::string& thread, std::size_t first, std::size_t last) {
		for (std::size_t i = first; i < last; ++i) {
			try {
				(*calls[i].function)(*calls[i].entity);
			} catch (...) {
				zy::thread::taskFailed(thread, std::current_exception());
			}
		}
	}
}

void zy::scene::tick() {
	if (scenes.empty()) return;
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick start");
	zy::Entity& scene = getCurrentScene();
	// Loaded assets are handed to their entities within a share of the frame.
	const zy::asset::handOver::Frame handOvers;
	// First thing: finished asset loads are handed to their entities, and the requests queued
	// since the last frame go to the loader threads, which nothing waits for.
	zy::asset::processQueue();
	zy::physics::tick(scene);
	getGraph(scene);
	// The frame's copy of the controller's camera, made before any tick runs: every reader of
	// this frame sees the camera as the frame began, never one a worker is turning.
	getCamera(getController(scene));

	// The ticks as the last rebuild left them, run where they lie and held for the frame: a
	// tick that makes the cache rebuild mid-frame changes the next frame, not this one.
	if (const auto ticks = cache::ticks()) {
		// The frame waits for its own tasks only, never for other work the workers were given.
		auto batch = zy::thread::dispatchRuns(zy::thread::workerThreadName, ticks->parallel.size(),
			[ticks](const std::string& thread, std::size_t first, std::size_t last) { runTicks(ticks->parallel, thread, first, last); });
		runTicks(ticks->serial, zy::thread::mainThreadName, 0, ticks->serial.size());
		zy::thread::wait(batch);
	}

	zy::graph::tick(scene);
	if (printTaskCalls) ZY_LOG_DEBUG("Scene tick end");
}

void zy::scene::render() {
	if (scenes.empty()) return;
	zy::Entity& scene = getCurrentScene();
	for (zy::Entity* entity : getGraph(scene, true)) entity->render();
	zy::graph::render(scene);
}
