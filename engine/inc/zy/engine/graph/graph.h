#pragma once

#include <deque>
#include <string>

#include <zy/engine/graph/settings.h>
#include <zy/utils/serialize/serializer.h>

namespace zy {
	class Entity;
}

namespace pod {
	// One node of a scene graph.
	struct Node {
		std::string name;
		// The entity made for the node when the graph was processed; not owned.
		zy::Entity* entity = nullptr;
	};

	// A loaded scene graph, held as a component by the entity that loaded it.
	struct Graph {
		std::string name;
		// The graph's settings document ("renderer", "debug", ...).
		zy::Serializer metadata;
		Node root;
		struct {
			struct {
				// Names of animations waiting to play; the front one plays.
				std::deque<std::string> queue;
				// The playing animation wraps at its end.
				bool loop = true;
				float speed = 1.0f;
			} animations;
		} settings;

		// The GPU-side store of the graphs of one scene (or of all, with global storage),
		// held as a component by the scene entity.
		struct Storage {};
	};
}

namespace zy::graph {
	// Advances the graph's animation by the frame's time step.
	void update(pod::Graph& graph);
	// Starts the processed graph in the scene: its node entities begin their lives.
	void initialize(pod::Graph& graph);
	// Plays the named animation at that speed (`immediate`: without blending from the current pose).
	void animate(pod::Graph& graph, const std::string& name, float speed = 1.0f, bool immediate = true);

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
