#pragma once

#include <memory>
#include <string>

#include <zy/engine/scene/behavior.h>

// The one cache behind every scene function. Only the main thread rebuilds or changes it; it
// hands a copy of what other threads may read to them at each rebuild.
namespace zy::scene::cache {
	using Functions = zy::stl::deque<pod::Behavior::function_t>;

	// The cache itself: main thread only.
	zy::SceneBehavior::Metadata& live();
	// Empties a cache marked stale or built from another scene, without rebuilding it: what it
	// names may have been collected.
	void dropStale(const zy::Entity& scene);
	// What the tasks of the current batches call; held by a frame, it outlives a rebuild.
	std::shared_ptr<const Functions> tickFunctions();
	// Makes the controllers of the live cache what other threads see.
	void publishControllers();
	// A controller as of the last publication, or null; from any thread.
	zy::Entity* publishedController(const std::string& name);
}
