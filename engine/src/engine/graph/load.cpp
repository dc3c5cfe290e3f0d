#include <zy/engine/graph/file.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include <mutex>
#include <utility>

namespace {
	template <typename T>
	void moveInto(zy::stl::KeyMap<T>& from, zy::stl::KeyMap<T>& to) {
		to.reserve(to.keys.size() + from.keys.size());
		for (const auto& key : from.keys) {
			auto found = from.map.find(key);
			if (found != from.map.end()) to[key] = std::move(found->second);
		}
	}

	// The records one read produced, moved into a shared storage.
	void merge(pod::Graph::Storage& from, pod::Graph::Storage& to) {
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
}

bool zy::graph::load(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph) {
	const std::string extension = zy::io::extension(filename);
	const bool model = extension == "glb" || extension == "gltf";

	// Read into a storage of its own, so that loads on several workers only meet for the move.
	pod::Graph::Storage read;
	const bool readable = model ? ext::gltf::import(filename, metadata, graph, read) : zy::graph::read(filename, metadata, graph, read);
	std::lock_guard lock(zy::graph::storageMutex());
	merge(read, zy::graph::targetStorage());
	return readable;
}

pod::Graph zy::graph::load(const std::string& filename, const zy::Serializer& metadata) {
	pod::Graph graph;
	zy::graph::load(filename, metadata, graph);
	return graph;
}
