// A loaded graph turned into something the renderer draws: its lightmaps and images, its node
// entities and instances, its records pointing into the storage, and one merged mesh.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

#include <algorithm>

#include "process.h"
#include "runtime.h"

namespace {
	using zy::graph::runtime::member;
	using zy::graph::runtime::truthy;

	void printListings(const pod::Graph& graph, pod::Graph::Storage& storage) {
		const auto& print = member(member(graph.metadata, "debug"), "print");
		if (truthy(member(print, "lights"))) {
			ZY_LOG_DEBUG("Lights: {}", graph.lights.size());
			for (const auto& [name, light] : graph.lights) ZY_LOG_DEBUG("\tLight: {}", name);
		}
		if (truthy(member(print, "meshes"))) {
			ZY_LOG_DEBUG("Meshs: {}", graph.meshes.size());
			for (const auto& name : graph.meshes) ZY_LOG_DEBUG("\tMesh: {}", name);
		}
		if (truthy(member(print, "instances"))) {
			ZY_LOG_DEBUG("Instances: {}", graph.instances.size());
			for (const auto& name : graph.instances) {
				const auto& instance = storage.instances[name];
				ZY_LOG_DEBUG("\tInstance: {} | {} | {}", name, instance.materialID, instance.lightmapID);
			}
		}
		if (truthy(member(print, "materials"))) {
			ZY_LOG_DEBUG("Materials: {}", graph.materials.size());
			for (const auto& name : graph.materials) ZY_LOG_DEBUG("\tMaterial: {} | {}", name, storage.materials[name].iAlbedo);
		}
		if (truthy(member(print, "textures"))) {
			ZY_LOG_DEBUG("Textures: {}", graph.textures.size());
			for (const auto& name : graph.textures) ZY_LOG_DEBUG("\tTexture: {} | {}", name, storage.textures[name].index);
		}
		if (truthy(member(print, "images"))) {
			ZY_LOG_DEBUG("Images: {}", graph.images.size());
			for (const auto& name : graph.images) ZY_LOG_DEBUG("\tImage: {}", name);
		}
	}
}

void zy::graph::process(pod::Graph& graph) {
	const runtime::TagsAhead tags(graph, graph.metadata, graph.metadata, runtime::TagsAhead::namesOf(graph));
	std::lock_guard lock(storageMutex());
	process(graph, targetStorage());
}

void zy::graph::process(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value* requested, const pod::DocumentChain& chain) {
	processing::run(graph, storage, requested, chain, nullptr);
}

void zy::graph::processing::run(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value* requested, const pod::DocumentChain& chain,
	MergedData* merged) {
	if (!graph.root.entity) graph.root.entity = new zy::Entity();
	zy::Entity& root = *graph.root.entity;
	if (const auto& tags = member(graph.metadata, "tags"); !tags.is_null() && !tags.is_object())
		ZY_LOG_WARNING("Graph {}: \"tags\" is no object; no tag applies", graph.name);

	processing::Working working;
	const bool sceneAllows = runtime::lightmapsAllowed();
	processing::attachLightmaps(graph, storage, sceneAllows, working);
	processing::uploadImages(graph, storage, working);

	// Room for an entity and an instance per node, so that large graphs do not grow the tables step by step.
	const std::size_t nodeCount = graph.nodes.size();
	storage.entities.reserve(storage.entities.keys.size() + nodeCount);
	storage.instances.reserve(storage.instances.keys.size() + nodeCount);
	graph.instances.reserve(graph.instances.size() + nodeCount);
	runtime::NodeContext nodes(graph, storage, requested ? *requested : static_cast<const ext::json::Value&>(graph.metadata), chain);
	const auto children = graph.root.children;
	runtime::processNodes(graph, children, root, nodes);

	processing::overrideMaterials(graph, storage);
	processing::remapIndices(graph, storage);
	printListings(graph, storage);
	runtime::markChanged();

	if (!truthy(member(member(graph.metadata, "renderer"), "separate"))) processing::mergeMeshes(graph, storage, nodes, merged);
	// Both tables list the same names in the same order: the instances' names are appended to
	// the addresses' while the addresses' list what the instances' begin with, as processing keeps it.
	auto& addresses = storage.instanceAddresses;
	const auto& names = storage.instances.keys;
	const bool prefix = addresses.keys.size() <= names.size() && std::equal(addresses.keys.begin(), addresses.keys.end(), names.begin());
	if (!prefix) {
		// Records made out of that order (device addresses by draw command, under the instance's
		// number) keep their values and their places, which the shaders index, under the names.
		addresses.keys = names;
		addresses.values.resize(names.size());
		addresses.indices.clear();
		for (std::size_t i = 0; i < names.size(); ++i) addresses.indices[names[i]] = i;
		return;
	}
	addresses.reserve(names.size());
	for (std::size_t i = addresses.keys.size(); i < names.size(); ++i) addresses[names[i]];
}
