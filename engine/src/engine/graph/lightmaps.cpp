// Baked lightmaps of a graph: found beside the graph file by the lightmap IDs of its drawables,
// checked for staleness and existence, attached as textures, and given to the drawables.
#include <zy/engine/graph/graph.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

#include "process.h"
#include "runtime.h"

#include <fmt/format.h>

namespace {
	using zy::graph::runtime::member;
	using zy::graph::runtime::truthy;

	std::string lightmapName(std::uint32_t id) { return fmt::format("./lightmap.{}.png", id); }

	// Every drawable of the graph: its instances, and the instance of each of its primitives.
	template <typename Visit>
	void forEachDrawable(pod::Graph& graph, pod::Graph::Storage& storage, Visit&& visit) {
		for (const auto& name : graph.instances) visit(storage.instances[name]);
		for (const auto& name : graph.primitives)
			for (auto& primitive : storage.primitives[name]) visit(primitive.instance);
	}

	// True just for an explicit boolean false: a missing setting, or a string such as "auto", does
	// not count.
	bool isFalse(const ext::json::Value& value) { return value.is_boolean() && !value.get<bool>(); }

	// Where a lightmap file lies: beside the graph file.
	std::string lightmapPath(const pod::Graph& graph, const std::string& file) { return zy::io::sanitize(file, zy::io::directory(graph.name)); }
}

// Collects the files in a map keyed by ID, so drawables sharing an ID yield one path, in ascending
// order of ID. The paths are built as attachLightmaps builds its texture names, which lets
// loadInto look up their tags before it takes the storage lock.
zy::stl::vector<std::string> zy::graph::processing::lightmapPaths(pod::Graph& graph, pod::Graph::Storage& storage) {
	std::map<std::uint32_t, std::string> files;
	forEachDrawable(graph, storage, [&](const pod::Instance& instance) { files.try_emplace(instance.auxID, lightmapName(instance.auxID)); });
	zy::stl::vector<std::string> paths;
	paths.reserve(files.size());
	for (const auto& [id, file] : files) paths.push_back(lightmapPath(graph, file));
	return paths;
}

void zy::graph::processing::attachLightmaps(pod::Graph& graph, pod::Graph::Storage& storage, bool sceneAllows, Working& working) {
	auto& metadata = graph.metadata;
	std::uint32_t count = 0;
	forEachDrawable(graph, storage, [&](const pod::Instance& instance) {
		working.lightmapFiles.try_emplace(instance.auxID, lightmapName(instance.auxID));
		// One past the highest ID, not the number of distinct IDs: IDs 0 and 3 give 4 layers.
		if (instance.auxID + 1 > count) count = instance.auxID + 1;
	});

	if (isFalse(member(member(metadata, "lights"), "lightmap"))) metadata["baking"]["enabled"] = false;
	// The scene's refusal overrides the graph's own setting, "auto" included, so none of the
	// checks below can turn lightmaps back on.
	if (!sceneAllows) {
		metadata["lights"]["lightmap"] = false;
		metadata["baking"]["enabled"] = false;
	}
	const auto path = [&](const std::string& file) { return lightmapPath(graph, file); };

	const auto& mode = member(member(metadata, "lights"), "lightmap");
	// Settles "auto" into a plain boolean for the checks below. A missing file is not stale here;
	// the existence check deals with it.
	if (mode.is_string() && mode.get<std::string>() == "auto") {
		const std::uint64_t graphTime = zy::io::mtime(graph.name);
		bool stale = false;
		for (const auto& [id, file] : working.lightmapFiles) {
			const std::string at = path(file);
			// Strictly older than the graph file: with a graph time of 200, a lightmap of 150 is
			// stale and one of 200 is kept.
			if (zy::io::exists(at) && zy::io::mtime(at) < graphTime) {
				ZY_LOG_INFO("Stale lightmap detected, disabling use of lightmaps: {}", at);
				stale = true;
				break;
			}
		}
		metadata["lights"]["lightmap"] = !stale;
	}
	metadata["baking"]["layers"] = count;

	// One missing file turns lightmaps off for the whole graph, before any texture is attached, so
	// no partial set is left behind.
	if (truthy(member(member(metadata, "lights"), "lightmap"))) {
		for (const auto& [id, file] : working.lightmapFiles) {
			const std::string at = path(file);
			if (zy::io::exists(at)) continue;
			metadata["lights"]["lightmap"] = false;
			ZY_LOG_ERROR("lightmap does not exist: {} {}, disabling lightmaps", id, at);
			break;
		}
	}

	if (truthy(member(member(metadata, "lights"), "lightmap"))) {
		for (const auto& [id, file] : working.lightmapFiles) {
			const std::string at = path(file);
			// Both positions are taken before the appends: with 5 textures and 3 images, the first
			// lightmap becomes texture 5 and image 3.
			const auto texture = static_cast<std::int32_t>(graph.textures.size());
			const auto image = static_cast<std::int32_t>(graph.images.size());
			graph.textures.push_back(at);
			auto& record = storage.textures[at];
			graph.images.push_back(at);
			storage.images[at].open(at, false);
			record.index = image;
			working.lightmapTextures[id] = texture;
			metadata["lights"]["lightmaps"][static_cast<std::size_t>(id)] = at;
			// With baking off, runtime::leftOut no longer drops nodes tagged with "bake" false.
			metadata["baking"]["enabled"] = false;
			working.srgb[at] = false;
		}
	}

	// Drawables whose ID got no texture keep their lightmapID. Primitives' instances are set too,
	// because placeMesh copies them for each node it places.
	forEachDrawable(graph, storage, [&](pod::Instance& instance) {
		auto found = working.lightmapTextures.find(instance.auxID);
		if (found != working.lightmapTextures.end()) instance.lightmapID = found->second;
	});
}
