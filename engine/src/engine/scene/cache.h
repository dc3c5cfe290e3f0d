#pragma once

#include <memory>
#include <string>

#include <zy/engine/scene/behavior.h>

// The one cache behind every scene function. Only the main thread rebuilds or changes it; it
// hands a copy of what other threads may read to them at each rebuild.
namespace zy::scene::cache {
	using Functions = zy::stl::deque<pod::Behavior::function_t>;
	// The ticks of the listed entities, built at a rebuild and kept unchanged for every frame
	// until the next: a frame runs them where they lie, and holding the record keeps them whole
	// for the frame even when a tick makes the cache rebuild meanwhile. A call names its tick
	// function among the copies kept here (one per distinct plain function) and its entity:
	// small, so that a frame reads little besides the entities themselves.
	struct Ticks {
		struct Call {
			const pod::Behavior::function_t* function;
			zy::Entity* entity;
		};
		Functions functions;
		// In list order: the calls made on the caller, and those spread over the workers.
		zy::stl::vector<Call> serial;
		zy::stl::vector<Call> parallel;
	};

	// The cache itself: main thread only.
	zy::SceneBehavior::Metadata& live();
	// Empties a cache marked stale or built from another scene, without rebuilding it: what it
	// names may have been collected.
	void dropStale(const zy::Entity& scene);
	// The current batches, or null before the first rebuild.
	std::shared_ptr<const Ticks> ticks();
	// Makes the controllers of the live cache what other threads see.
	void publishControllers();
	// A controller as of the last publication, or null; from any thread.
	zy::Entity* publishedController(const std::string& name);
}
