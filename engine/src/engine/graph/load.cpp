#include <zy/engine/graph/file.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>

#include "process.h"
#include "runtime.h"

#include <mutex>
#include <optional>
#include <utility>

namespace {
	template <typename Map>
	void moveInto(Map& from, Map& to) {
		to.reserve(to.keys.size() + from.keys.size());
		for (const auto& key : from.keys)
			if (auto* found = from.find(key)) to[key] = std::move(*found);
	}

	// Joint matrices are kept by skin name: a graph whose skin takes a stored skin's name would
	// pose the other graph's mesh too (two copies of a model under one "key").
	void reportSharedSkins(const std::string& filename, const pod::Graph::Storage& from, const pod::Graph::Storage& to) {
		for (const auto& name : from.skins.keys) {
			if (!to.skins.map.contains(name)) continue;
			ZY_LOG_WARNING("Graph {}: the storage already holds a skin {}: both graphs would move with one pose; give each entity its own "
				"\"graph\".\"key\"", filename, name);
			return;
		}
	}

	// The records one read produced, moved into a shared storage.
	void merge(const std::string& filename, pod::Graph::Storage& from, pod::Graph::Storage& to) {
		reportSharedSkins(filename, from, to);
		moveInto(from.instances, to.instances);
		moveInto(from.primitives, to.primitives);
		moveInto(from.drawCommands, to.drawCommands);
		moveInto(from.meshes, to.meshes);
		moveInto(from.images, to.images);
		moveInto(from.textures, to.textures);
		moveInto(from.samplers, to.samplers);
		moveInto(from.materials, to.materials);
		moveInto(from.skins, to.skins);
		moveInto(from.animations, to.animations);
		moveInto(from.atlases, to.atlases);
	}

	bool readGraph(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, pod::Graph::Storage& read) {
		const std::string extension = zy::io::extension(filename);
		const bool model = extension == "glb" || extension == "gltf";
		return model ? ext::gltf::import(filename, metadata, graph, read) : zy::graph::read(filename, metadata, graph, read);
	}

	// Whether the entity that asked for the graph still lives (uid 0: nobody asked). Only its
	// life is asked from here: the rest of the entity belongs to the main thread. One whose scene
	// was unloaded fails the storage's check instead.
	bool requesterLives(std::uint64_t uid) {
		if (!uid) return true;
		return static_cast<bool>(zy::instantiator::Hold(uid));
	}
}

bool zy::graph::load(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph) {
	const Target target = currentTarget();
	// Read into a storage of its own, so that loads on several workers only meet for the move.
	pod::Graph::Storage read;
	const bool readable = readGraph(filename, metadata, graph, read);
	std::lock_guard lock(zy::graph::storageMutex());
	if (!holds(target)) {
		ZY_LOG_DEBUG("Dropped graph {}: the storage it was read for was released meanwhile", filename);
		return false;
	}
	merge(filename, read, *target.storage);
	return readable;
}

pod::Graph zy::graph::load(const std::string& filename, const zy::Serializer& metadata) {
	pod::Graph graph;
	zy::graph::load(filename, metadata, graph);
	return graph;
}

bool zy::graph::loadInto(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, const Target& target,
	std::uint64_t requester, bool& dropped, const pod::DocumentChain& chain) {
	dropped = false;
	if (!requesterLives(requester)) {
		ZY_LOG_DEBUG("Dropped graph {}: entity {} is gone", filename, requester);
		dropped = true;
		return false;
	}
	pod::Graph::Storage read;
	if (!readGraph(filename, metadata, graph, read)) return false;
	// A stopping engine takes no more graphs in.
	if (zy::thread::stopping()) {
		dropped = true;
		return false;
	}
	// Every tag processing asks for, lightmaps attached on the way among them, before the lock.
	auto names = runtime::TagsAhead::namesOf(graph);
	const auto lightmaps = processing::lightmapPaths(graph, read);
	names.insert(names.end(), lightmaps.begin(), lightmaps.end());
	const runtime::TagsAhead tags(graph, graph.metadata, static_cast<const ext::json::Value&>(metadata), names);
	// The meshes' data merged before the lock too: copying a large model's takes a while.
	std::optional<processing::MergedData> merged;
	if (!runtime::truthy(runtime::member(runtime::member(graph.metadata, "renderer"), "separate")))
		merged = processing::mergeData(graph, read, processing::drawnMeshes(graph, read));
	std::lock_guard lock(zy::graph::storageMutex());
	// A scene change may have released the storage, and another may stand at its address now.
	if (!holds(target) || !requesterLives(requester)) {
		ZY_LOG_DEBUG("Dropped graph {}: its scene is gone", filename);
		dropped = true;
		return false;
	}
	merge(filename, read, *target.storage);
	processing::run(graph, *target.storage, &static_cast<const ext::json::Value&>(metadata), chain, merged && merged->complete ? &*merged : nullptr);
	return true;
}
