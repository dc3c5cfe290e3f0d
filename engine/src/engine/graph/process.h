#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <zy/engine/graph/graph.h>

#include "runtime.h"

// The steps of processing one graph, by idea; process.cpp runs them in order.
namespace zy::graph::processing {
	// What one processing keeps while it runs.
	struct Working {
		// Lightmap ID to file name and to the graph-local texture index of its lightmap.
		std::map<std::uint32_t, std::string> lightmapFiles;
		std::map<std::uint32_t, std::int32_t> lightmapTextures;
		// Image name to whether it holds colours (uploaded as sRGB).
		std::map<std::string, bool> srgb;
	};

	// The names the lightmaps of the graph's drawables (records in `storage`) would be attached under.
	zy::stl::vector<std::string> lightmapPaths(pod::Graph& graph, pod::Graph::Storage& storage);
	// Finds, checks and attaches the graph's baked lightmaps and gives them to its drawables.
	void attachLightmaps(pod::Graph& graph, pod::Graph::Storage& storage, bool sceneAllows, Working& working);
	// Gives the graph's images their slots among the storage's GPU textures and uploads them.
	void uploadImages(pod::Graph& graph, pod::Graph::Storage& storage, Working& working);
	// The material overrides of the graph's tags.
	void overrideMaterials(pod::Graph& graph, pod::Graph::Storage& storage);
	// Graph-local indices of textures, materials and instances become storage indices.
	void remapIndices(pod::Graph& graph, pod::Graph::Storage& storage);
	// One mesh of every mesh the graph's nodes draw, with one graphic on the root entity.
	void mergeMeshes(pod::Graph& graph, pod::Graph::Storage& storage, const runtime::NodeContext& nodes);
}
