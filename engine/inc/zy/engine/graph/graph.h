#pragma once

#include <array>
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
#include <zy/engine/object/document_chain.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/atlas.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/stl/key_map.h>
#include <zy/utils/stl/key_vector.h>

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
				// Where each animation stands for this graph, in seconds, by storage name: graphs
				// playing one stored animation keep their own play positions.
				zy::stl::unordered_map<std::string, float> times;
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
		// An entity that instances follow. The entity is not owned: it counts only while the
		// entity of `uid` still lives at `pointer`, and `uid` is 0 until the entity is started.
		struct EntityRecord {
			zy::Entity* pointer = nullptr;
			std::uint64_t uid = 0;
		};

		// Uploaded whole every tick: the records lie in one array each, in key order.
		zy::stl::KeyVector<Instance> instances;
		zy::stl::KeyVector<Instance::Addresses> instanceAddresses;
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
		// GPU textures, one per image name, in the order the graph shaders index them.
		zy::stl::KeyMap<ext::vulkan::Texture2D> texture2Ds;
		// The image whose 2-D texture each decoded pixels were uploaded to: another load of the
		// model (under another "key") shares that texture, its own an alias of it.
		zy::stl::unordered_map<const void*, std::string> texturesByPixels;
		// Entities by object number (the decimal text); instances name theirs in objectID.
		zy::stl::KeyMap<EntityRecord> entities;
		// This frame's shadow maps.
		zy::stl::vector<ext::vulkan::Texture2D> shadow2Ds;
		zy::stl::vector<ext::vulkan::TextureCube> shadowCubes;
		// GPU copies the shaders read: the camera block, then storage buffers of the records above.
		// Created when the scene starts with a renderer up; renderers bind what exists.
		struct Buffers {
			ext::vulkan::Buffer camera;
			ext::vulkan::Buffer drawCommands;
			ext::vulkan::Buffer instances;
			ext::vulkan::Buffer instanceAddresses;
			ext::vulkan::Buffer joints;
			ext::vulkan::Buffer materials;
			ext::vulkan::Buffer textures;
			ext::vulkan::Buffer lights;
			// What the graphics' aliases name, in the order above: a buffer made again to grow
			// differs from its entry until zy::graph::followGrownBuffers points them at it.
			std::array<VkBuffer, 8> followed{};
		} buffers;
		// The graphics made for graphs (ext::vulkan::Graphic ids): their shaders read the buffers
		// above through aliases, which follow a buffer that had to grow.
		zy::stl::vector<std::uint64_t> graphics;

		// What released conversions gave back (zy::graph::release), for the next conversions to
		// take: entity numbers by graph name, whose records are stored under G[E], and names of
		// 2-D textures nothing samples any more. Records keep their places in key order, which
		// every index into the storage relies on, so they are taken again rather than removed.
		struct Released {
			zy::stl::unordered_map<std::string, zy::stl::vector<std::uint32_t>> entities;
			zy::stl::vector<std::string> textures;
		} released;

		// What the tick flattens from, kept between ticks so that a tick allocates nothing: the
		// joint lists in key order (map nodes stay where they are while names are only added),
		// and the instance refresh's models by object number. Rebuilt after a graph change.
		struct Flat {
			zy::stl::vector<const zy::stl::vector<pod::Matrix<float, 4, 4>>*> joints;
			zy::stl::vector<std::uint8_t> scratch;
			zy::stl::vector<pod::Matrix<float, 4, 4>> models;
			zy::stl::vector<std::uint64_t> modelStamps;
			// The refresh's model matrices by transform, each worked out from the one it follows
			// (entities below entities), and the chain of one lookup.
			zy::stl::unordered_map<const pod::Transform<float>*, pod::Matrix<float, 4, 4>> followedModels;
			zy::stl::vector<const pod::Transform<float>*> chain;
			std::uint64_t stamp = 0;
			// The frame whose instance refresh ran: one refresh a frame, whatever number of graphs.
			std::uint64_t refreshed = ~std::uint64_t(0);

			// A copy points into its own maps only once it is rebuilt: it starts empty.
			Flat() = default;
			Flat(const Flat&) {}
			Flat& operator=(const Flat&) {
				*this = Flat{};
				return *this;
			}
			Flat(Flat&&) noexcept = default;
			Flat& operator=(Flat&&) noexcept = default;
		} flat;
	};
}

namespace zy::graph {
	// The process-wide storage, used when globalStorage is set.
	extern pod::Graph::Storage storage;
	// The storage loaded graphs go to: the process-wide one with global storage (or while no
	// scene is loaded), else the current scene's component, made on first use.
	pod::Graph::Storage& targetStorage();
	// The storage the scene entity's graphs use: the process-wide one with global storage.
	pod::Graph::Storage& storageOf(zy::Entity& scene);
	// Held while graphs are put into a storage, processed into it or the storage is released;
	// the main thread's tick and instance refresh only try it and skip a frame when it is held.
	std::mutex& storageMutex();

	// A storage a loader thread means to fill, and the registration it had when chosen: a scene
	// change may release and free it meanwhile, and another storage may take its address.
	struct Target {
		pod::Graph::Storage* storage = nullptr;
		std::uint64_t id = 0;
		// The scene's "light"."useLightmaps" when the target was chosen (a loader thread does not
		// read the scene's document).
		bool lightmaps = true;
	};
	// On the main thread the target storage itself; on other threads the one the main thread
	// last made current: the process-wide storage until a scene's is, none (no storage) between a
	// scene's release and the next scene's start.
	Target currentTarget();
	// Whether the target still names the storage it named; the caller holds storageMutex.
	bool holds(const Target& target);

	// Reads the graph file or imports the model into a storage of its own, then, holding the
	// storage lock, moves its records into the target and processes it there. A target gone by
	// then (its scene unloaded) or a requester gone (`uid`, when not 0) drops the graph with
	// one DEBUG line. False when nothing could be read or the graph was dropped; `dropped` says which.
	// `chain` is the requester's chain of documents, which the documents its tags load continue.
	bool loadInto(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, const Target& target, std::uint64_t requester,
		bool& dropped, const pod::DocumentChain& chain = {});

	// Turns a loaded graph into entities, storage records and GPU resources, in the target
	// storage under its lock.
	void process(pod::Graph& graph);
	// The same into that storage; the caller holds storageMutex. `requested` is the requesting
	// document's metadata: only its tags may load or attach documents (null: the graph's own),
	// never one on its chain of documents `chain`, which those documents continue, counting on
	// its load's bounds (a chain without a load: the documents begin one of their own).
	void process(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value* requested = nullptr,
		const pod::DocumentChain& chain = {});
	// One node and its subtree under `parent`, into the target storage.
	void process(pod::Graph& graph, int index, zy::Entity& parent);
	// The graphic that draws the mesh, on the entity, bound to the target storage.
	void initializeGraphics(pod::Graph& graph, zy::Entity& entity, zy::Mesh& mesh);
	void initializeGraphics(pod::Graph& graph, pod::Graph::Storage& storage, zy::Entity& entity, zy::Mesh& mesh);
	// Starts the processed graph in the scene (main thread): its node entities begin their lives,
	// and the scene owns them from then on (their uids are kept in the nodes).
	void initialize(pod::Graph& graph);
	// Whether the graph was started: its tree is then the scene's, which ends it with the entity
	// that took it in, or a part of it sooner when a script says so.
	bool started(const pod::Graph& graph);
	// The node's entity: the graph's own before the graph is started, afterwards the scene's while
	// it lives; null for a node without one and for one that has gone.
	zy::Entity* entity(const pod::Node& node);
	// A processed graph no entity took in (its load's result was dropped, or the entity went
	// before it took it): its graphics are released now and its tree goes to the collection. A
	// started graph's tree is the scene's: nothing is done.
	void abandon(pod::Graph& graph);
	// The entity's graph record is about to be replaced or emptied: the transforms that follow a
	// node of the record let go of it.
	void unlinkFollowers(zy::Entity& entity, pod::Graph& graph);
	// The node at that position of the node list, or null.
	pod::Node* find(pod::Graph& graph, int index);
	// The first node of that name, or null.
	pod::Node* find(pod::Graph& graph, const std::string& name);
	// Nothing to release: the storage keeps the graph's parts.
	void cleanup(pod::Graph& graph);
	void destroy(pod::Graph& graph);
	// The next tick rebuilds the storage's flattened tables and buffers.
	void reload();
	// Whether a graph change waits for the tick's uploads.
	bool changed();

	// The node's local matrix (the root's for an index outside the node list) and its matrix
	// within the graph.
	pod::Matrix<float, 4, 4> local(pod::Graph& graph, int index);
	pod::Matrix<float, 4, 4> matrix(pod::Graph& graph, int index);
	// The joint matrices of the node's skin from the nodes' current pose: the identity for each
	// joint while nothing plays or fades.
	void update(pod::Graph& graph, pod::Node& node);
	// One step: the storage's instances take their entities' matrices (once a frame); a skinned
	// graph advances its animation queue or cross-fade by `delta` seconds, poses its nodes and
	// rebuilds its joint matrices. Skipped while a loader holds the storage.
	void update(pod::Graph& graph, float delta);
	// The step with the frame's time step.
	void update(pod::Graph& graph);
	// Every instance of the storage takes the model of its entity through its parents, keeping the
	// last one as its previous; at most once a frame. Skipped while a loader holds the storage.
	void refresh(pod::Graph::Storage& storage);
	// Queues the storage's animation of that name at that speed on a skinned graph; `immediate`
	// drops what was queued. A graph that starts playing fades from its pose into the
	// animation's first one.
	void animate(pod::Graph& graph, const std::string& name, float speed = 1.0f, bool immediate = true);
	// Starts a cross-fade: from the nodes' pose to the queued animation's first pose, or to the
	// rest pose when nothing is queued.
	void override(pod::Graph& graph);

	// Makes a tree of entities built in code a graph of the target storage: a node per entity,
	// and for each entity with a graphic and a mesh its instance, draw command, primitive, mesh,
	// materials and textures under names made of the top entity's name and the entity's number;
	// the entity's graphic then draws through the graph shaders. With `processNodes`, the nodes
	// listed under the root become entities as a loaded graph's do. A texture whose image the
	// storage holds already is shared, and an entity takes the numbers release gave back for
	// graphs of its name before new ones. The top entity's graph.
	pod::Graph& convert(zy::Entity& entity, bool processNodes = false);
	// Gives back what convert put into the storage for the entity's graph, when that storage is
	// the target one: its instances, draw commands, meshes and materials are cleared and kept for
	// the next conversion of a graph of the same name, and a 2-D texture no material samples any
	// more is unbound from every graph graphic and kept for the next new texture (one the storage
	// owned is released after the frames that may still use it). The graph component is emptied.
	void release(zy::Entity& entity);

	// The storage's GPU buffers: created at their start size, filled from the records by the
	// tick (which asks the renderer to record again when one had to grow), the camera block
	// uploaded by the render, everything released by destroy.
	void initialize(pod::Graph::Storage& storage);
	void tick(pod::Graph::Storage& storage);
	void render(pod::Graph::Storage& storage);
	// Points the graphics' aliases of every storage buffer made again since they were last
	// pointed (grown by the tick, or by the scene's light upload) at the new buffer, and writes
	// their descriptor sets again; asks the renderer to record again when one changed. Whoever
	// grows a buffer calls it before the frame's recording, with storageMutex held: the old
	// buffer is released after the frame.
	void followGrownBuffers(pod::Graph::Storage& storage);
	// Releases everything the storage holds and empties it; `defer` has no effect.
	void destroy(pod::Graph::Storage& storage, bool defer = false);

	// The same on the scene entity's storage (the process-wide one with global storage).
	void initialize(zy::Entity& entity);
	void tick(zy::Entity& entity);
	void render(zy::Entity& entity);
	void destroy(zy::Entity& entity, bool defer = false);
	// The same on the target storage.
	void initialize();
	void tick();
	void render();
	// Releases the global storage or, unless global storage is configured, the current scene's.
	// A storage already released stays as it is: shutdown may release it twice.
	void destroy(bool defer = false);
}
