#pragma once

#include <zy/engine/graph/settings.h>

namespace zy {
	class Entity;
}

namespace pod {
	// A loaded scene graph, held as a component by the entity that loaded it.
	struct Graph {
		// The GPU-side store of the graphs of one scene (or of all, with global storage),
		// held as a component by the scene entity.
		struct Storage {};
	};
}

namespace zy::graph {
	// Advances the graph's animation by the frame's time step.
	void update(pod::Graph& graph);

	// Creates the GPU buffers of the storage held by the entity, adding the component when absent.
	void initialize(zy::Entity& entity);
	// Uploads what changed in the entity's storage.
	void tick(zy::Entity& entity);
	// The storage's part of drawing a frame.
	void render(zy::Entity& entity);
	// Releases everything the storage holds; `defer` has no effect.
	void destroy(pod::Graph::Storage& storage, bool defer = false);

	// Releases the global storage or, unless global storage is configured, the current scene's.
	// A storage already released stays as it is: shutdown may release it twice.
	void destroy(bool defer = false);
}
