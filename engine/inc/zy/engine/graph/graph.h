#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <zy/engine/graph/animation.h>
#include <zy/engine/graph/material.h>
#include <zy/engine/graph/node.h>
#include <zy/engine/graph/primitive.h>
#include <zy/engine/graph/settings.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/atlas.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/stl/key_map.h>

namespace zy {
	class Entity;
}

namespace pod {
	// One scene graph: its node tree, its settings, its lights, and the names under which its
	// other parts stand in a graph storage.
	//
	// Node transforms reference their parent node's transform inside `nodes`: a copy points
	// its references at its own nodes, and a move keeps them valid.
	struct Graph {
		using names_t = zy::stl::vector<std::string>;

		std::string name;
		// The graph's settings document ("key", "renderer", "debug", "exporter", "tags", ...).
		zy::Serializer metadata;
		Node root{};
		zy::stl::vector<Node> nodes;

		// Storage names of the graph's parts. `primitives` runs parallel to `meshes`.
		names_t instances;
		names_t primitives;
		names_t drawCommands;
		names_t meshes;
		names_t images;    // also the names of their 2-D textures on the GPU
		names_t materials;
		names_t textures;
		names_t texture2Ds;
		names_t samplers;
		names_t skins;
		names_t animations;
		// The graph's own lights, by the name of the node they belong to.
		zy::stl::unordered_map<std::string, Light> lights;

		struct {
			struct {
				// Names of animations waiting to play; the front one plays.
				std::deque<std::string> queue;
				// The playing animation wraps at its end.
				bool loop = true;
				float speed = 1.0f;
				// A pose blended in over the animation: per node index, the transform blended
				// from and the one blended to. A negative progress means no blend is running.
				struct {
					float progress = -std::numeric_limits<float>::max();
					float rate = 8.0f; // progress per second
					zy::stl::unordered_map<std::int32_t, std::pair<pod::Transform<float>, pod::Transform<float>>> map;
				} override;
			} animations;
		} settings;

		// Where loaded graphs put their parts, one per scene (or one for the process with global
		// storage); held as a component by the scene entity.
		struct Storage;

		Graph() = default;
		Graph(const Graph& other);
		Graph(Graph&&) = default;
		Graph& operator=(const Graph& other);
		Graph& operator=(Graph&&) = default;
		~Graph() = default;
	};

	struct Graph::Storage {
		zy::stl::KeyMap<Instance> instances;
		zy::stl::KeyMap<Instance::Addresses> instanceAddresses;
		zy::stl::KeyMap<zy::stl::vector<Primitive>> primitives;     // per mesh name
		zy::stl::KeyMap<zy::stl::vector<DrawCommand>> drawCommands; // per mesh name
		zy::stl::KeyMap<zy::Mesh> meshes;
		zy::stl::KeyMap<zy::Image> images;
		zy::stl::KeyMap<Material> materials;
		zy::stl::KeyMap<Texture> textures;
		zy::stl::KeyMap<ext::vulkan::Sampler> samplers;
		zy::stl::vector<Light> lights; // this frame's lights, rebuilt every frame
		zy::stl::KeyMap<Skin> skins;
		zy::stl::KeyMap<Animation> animations;
		zy::stl::KeyMap<zy::Atlas> atlases;
		zy::stl::KeyMap<zy::stl::vector<pod::Matrix<float, 4, 4>>> joints; // current joint matrices per skin
		// Entities by object number (the decimal text); instances name theirs in objectID. Not owned.
		zy::stl::KeyMap<zy::Entity*> entities;
		// GPU copies the shaders read: the camera block, then storage buffers of the records above.
		// Not created until the storage is filled for the GPU; renderers bind what exists.
		struct Buffers {
			ext::vulkan::Buffer camera;
			ext::vulkan::Buffer drawCommands;
			ext::vulkan::Buffer instances;
			ext::vulkan::Buffer instanceAddresses;
			ext::vulkan::Buffer joints;
			ext::vulkan::Buffer materials;
			ext::vulkan::Buffer textures;
			ext::vulkan::Buffer lights;
		} buffers;
	};
}

namespace zy::graph {
	// The process-wide storage, used when globalStorage is set.
	extern pod::Graph::Storage storage;
	// The storage loaded graphs go to: the process-wide one with global storage (or while no
	// scene is loaded), else the current scene's component, made on first use.
	pod::Graph::Storage& targetStorage();
	// Held while a graph's parts are put into or read out of a shared storage: loads on
	// several workers then never write one storage at once.
	std::mutex& storageMutex();

	// Advances the graph's animation by the frame's time step.
	void update(pod::Graph& graph);
	// Starts the processed graph in the scene: its node entities begin their lives.
	void initialize(pod::Graph& graph);
	// Turns a loaded graph into entities and GPU resources.
	void process(pod::Graph& graph);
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
