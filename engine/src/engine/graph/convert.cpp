// A tree of entities built in code made a graph: one node per entity, and each entity's graphic,
// mesh and textures put into the storage under names of the graph and the entity's number, so
// that the graph shaders draw them as they draw a loaded graph.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/log.h>

#include "process.h"
#include "runtime.h"
#include "../object/load/document.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {
	namespace vk = ext::vulkan;
	using vec3 = pod::Vector<float, 3>;

	// The box around every "position" attribute of the vertex input's vertices; inverted (empty)
	// when the mesh has none. Positions are read as three floats where their buffer holds them.
	pod::Instance::Bounds boundsOf(const zy::Mesh& mesh) {
		pod::Instance::Bounds bounds;
		const auto& input = mesh.vertex;
		for (const auto& attribute : input.attributes) {
			if (attribute.descriptor.name != "position" || attribute.descriptor.size < sizeof(vec3)) continue;
			const auto* buffer = mesh.findBuffer(input, attribute);
			if (!buffer || !attribute.stride) continue;
			for (std::uint64_t v = input.first; v < input.first + input.count; ++v) {
				const std::uint64_t at = attribute.offset + v * attribute.stride;
				if (at + sizeof(vec3) > buffer->size()) break;
				vec3 p;
				std::memcpy(&p, buffer->data() + at, sizeof(p));
				for (int axis = 0; axis < 3; ++axis) {
					bounds.min[axis] = std::min(bounds.min[axis], p[axis]);
					bounds.max[axis] = std::max(bounds.max[axis], p[axis]);
				}
			}
		}
		return bounds;
	}

	// The mesh's draw commands become exactly `commands` (an indirect input is made when it has none).
	void drawWith(zy::Mesh& mesh, const zy::stl::vector<pod::DrawCommand>& commands) {
		if (mesh.indirect.attributes.empty()) mesh.generateIndirect();
		if (auto* buffer = mesh.findBuffer(mesh.indirect, mesh.indirect.attributes.front())) buffer->clear();
		mesh.indirect.count = 0;
		mesh._insertIs(mesh.indirect, commands.data(), commands.size(), 0);
		mesh.updateDescriptor();
	}

	struct Walk {
		pod::Graph& graph;
		pod::Graph::Storage& storage;
		// Textures this walk added, whose image index is still a place in the graph's 2-D list.
		zy::stl::vector<std::string> added;

		// The storage's 2-D texture of the image, when it holds one.
		const std::string* heldImage(VkImage image) const {
			if (image == VK_NULL_HANDLE) return nullptr;
			for (const auto& key : storage.texture2Ds.keys) {
				auto found = storage.texture2Ds.map.find(key);
				if (found != storage.texture2Ds.map.end() && found->second.image == image) return &key;
			}
			return nullptr;
		}

		// A name for a new texture of the entity: one given back first, else its own.
		std::string textureName(const std::string& own) {
			auto& free = storage.released.textures;
			if (auto found = std::find(free.begin(), free.end(), own); found != free.end()) {
				free.erase(found);
				return own;
			}
			if (!storage.texture2Ds.map.contains(own) && !storage.textures.map.contains(own)) return own;
			if (!free.empty()) {
				std::string taken = free.back();
				free.pop_back();
				return taken;
			}
			// Its own is still in use: an entity number taken again whose texture others share.
			for (std::size_t n = 1;; ++n) {
				std::string other = own + "." + std::to_string(n);
				if (!storage.texture2Ds.map.contains(other) && !storage.textures.map.contains(other)) return other;
			}
		}

		// The material textures of the entity's graphic, each with a material and a texture record.
		// The storage takes over the graphic's own textures (the graphic keeps aliases), so that they
		// live as long as the storage's records that name them and the graphics that bind them. A
		// texture whose image the storage holds already takes no place of its own: its material
		// names the texture record there.
		void textures(vk::Graphic& graphic, const std::string& prefix) {
			auto& list = graphic.material.textures;
			for (std::size_t i = 0; i < list.size(); ++i) {
				const std::string name = prefix + "[" + std::to_string(i) + "]";
				graph.materials.push_back(name);
				auto& material = storage.materials[name];
				material = {};
				material.base = {1, 1, 1, 1};
				material.iAlbedo = static_cast<std::int32_t>(graph.textures.size());
				if (const std::string* held = heldImage(list[i].image); held && storage.textures.map.contains(*held)) {
					graph.textures.push_back(*held);
					continue;
				}
				const std::string texture = textureName(name);
				graph.textures.push_back(texture);
				added.push_back(texture);
				auto& record = storage.textures[texture];
				record = {};
				record.index = static_cast<std::int32_t>(graph.texture2Ds.size());
				graph.texture2Ds.push_back(texture);
				auto& stored = storage.texture2Ds[texture];
				stored = list[i];
				list[i].aliasTexture(stored);
			}
		}

		void drawable(zy::Entity& entity, std::size_t n, std::uint32_t number, const std::string& prefix, std::size_t materials) {
			const auto primitive = static_cast<std::uint32_t>(graph.primitives.size());
			// A name given back keeps its place, and so the instance its number.
			const auto kept = storage.instances.indices.find(prefix);
			const auto instanceNumber = static_cast<std::uint32_t>(kept != storage.instances.indices.end() ? kept->second : storage.instances.keys.size());
			const auto meshIndex = static_cast<std::int32_t>(graph.meshes.size());
			graph.nodes[n].mesh = meshIndex;

			graph.instances.push_back(prefix);
			auto& instance = storage.instances[prefix];
			instance = {};
			graph.drawCommands.push_back(prefix);
			auto& commands = storage.drawCommands[prefix];
			commands.clear();
			commands.emplace_back();
			graph.primitives.push_back(prefix);
			auto& primitives = storage.primitives[prefix];
			primitives.clear();
			primitives.emplace_back();
			graph.meshes.push_back(prefix);
			auto& mesh = storage.meshes[prefix];
			mesh = entity.getComponent<zy::Mesh>();
			mesh.updateDescriptor();

			instance.materialID = static_cast<std::uint32_t>(materials);
			instance.primitiveID = primitive;
			instance.meshID = static_cast<std::uint32_t>(meshIndex);
			instance.objectID = number;
			instance.bounds = boundsOf(mesh);

			auto& command = commands.back();
			command.indices = static_cast<std::uint32_t>(mesh.index.count);
			command.instances = 1;
			command.indexID = 0;
			command.vertexID = 0;
			command.instanceID = instanceNumber;
			command.vertices = static_cast<std::uint32_t>(mesh.vertex.count);
			primitives.back() = {command, instance};

			drawWith(mesh, commands);
			if (zy::graph::runtime::gpu()) zy::graph::initializeGraphics(graph, storage, entity, mesh);
		}

		// Appends the entity's node, without its children; the node's index.
		std::int32_t node(zy::Entity& entity, std::int32_t parent) {
			const std::size_t n = graph.nodes.size();
			// An entity that draws takes a number given back for graphs of this name first.
			auto number = static_cast<std::uint32_t>(storage.entities.keys.size());
			if (entity.hasComponent<vk::Graphic>() && entity.hasComponent<zy::Mesh>())
				if (auto found = storage.released.entities.find(graph.name); found != storage.released.entities.end() && !found->second.empty()) {
					number = found->second.back();
					found->second.pop_back();
				}
			const std::string prefix = graph.name + "[" + std::to_string(number) + "]";
			{
				auto& node = graph.nodes.emplace_back();
				node.index = static_cast<std::int32_t>(n);
				node.parent = parent;
				node.entity = &entity;
				node.uid = entity.getUid();
				// The node's own transform stays the identity: it follows the entity.
				node.transform.reference = &entity.getComponent<pod::Transform<float>>();
			}
			storage.entities[std::to_string(number)] = {&entity, entity.getUid()};

			if (entity.hasComponent<vk::Graphic>()) {
				auto& graphic = entity.getComponent<vk::Graphic>();
				const std::size_t materials = graph.materials.size();
				textures(graphic, prefix);
				if (entity.hasComponent<zy::Mesh>()) drawable(entity, n, number, prefix, materials);
				else ZY_LOG_WARNING("Graph {}: entity {} has a graphic but no mesh; only its textures are added", graph.name, entity.getName());
			}

			return static_cast<std::int32_t>(n);
		}

		// Appends the nodes of the entity's tree, each before its children and children in their
		// order, without recursion: a tree built in code may be as deep as it likes.
		void operator()(zy::Entity& root, std::int32_t parent) {
			zy::stl::vector<std::pair<zy::Entity*, std::int32_t>> pending{{&root, parent}};
			while (!pending.empty()) {
				const auto [entity, above] = pending.back();
				pending.pop_back();
				const std::int32_t index = node(*entity, above);
				// Nodes are found again by index: the list grows while the tree is walked.
				if (entity != &root) graph.nodes[static_cast<std::size_t>(above)].children.push_back(index);
				const auto& children = entity->getChildren();
				for (auto child = children.rbegin(); child != children.rend(); ++child)
					if (*child) pending.push_back({*child, index});
			}
		}
	};

	// The textures the walk added name 2-D textures it made itself, listed in `texture2Ds`: their
	// index becomes the position among the storage's 2-D textures, which is where the graph
	// graphics bind them. Textures it shares were placed when they were added.
	void remapTextures(pod::Graph& graph, pod::Graph::Storage& storage, const zy::stl::vector<std::string>& added) {
		for (const auto& name : added) {
			auto& texture = storage.textures[name];
			if (texture.index < 0 || static_cast<std::size_t>(texture.index) >= graph.texture2Ds.size()) continue;
			auto found = storage.texture2Ds.indices.find(graph.texture2Ds[static_cast<std::size_t>(texture.index)]);
			if (found != storage.texture2Ds.indices.end()) texture.index = static_cast<std::int32_t>(found->second);
		}
	}
}

pod::Graph& zy::graph::convert(zy::Entity& entity, bool processNodes) {
	auto& graph = entity.getComponent<pod::Graph>();
	// The tree's tags are looked up before the lock; the names asked about are its entities' (its
	// nodes have none).
	const auto& settings = runtime::member(std::as_const(entity.getComponent<zy::Serializer>()), "graph");
	zy::stl::vector<std::string> names{""};
	entity.process([&](zy::Entity* each) { names.push_back(each->getName()); });
	const runtime::TagsAhead tags(graph, settings, settings, names);
	std::lock_guard lock(storageMutex());
	auto& storage = targetStorage();
	graph.name = entity.getName();
	auto& document = entity.getComponent<zy::Serializer>();
	if (document.is_null() || document.is_object()) graph.metadata = document["graph"];
	else graph.metadata = ext::json::Value();
	graph.root.entity = &entity;
	graph.root.uid = entity.getUid();

	Walk walk{graph, storage, {}};
	walk(entity, graph.root.index);
	if (processNodes) {
		// The entity's own tags ask: what they load continues its chain of documents.
		const auto chain = zy::document::chainOf(entity);
		runtime::NodeContext context(graph, storage, graph.metadata, chain);
		const auto children = graph.root.children;
		runtime::processNodes(graph, children, entity, context);
	}

	// The records point into the storage, as a loaded graph's do.
	remapTextures(graph, storage, walk.added);
	processing::remapIndices(graph, storage);
	reload();
	return graph;
}
