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
	// The data of the meshes the graph's nodes draw, appended into one mesh in mesh order: the
	// copying a merge does, made before processing takes the storage lock.
	struct MergedData {
		zy::Mesh mesh;
		// By the graph's mesh index: where its data begins, and its draw commands.
		struct Part {
			// Whether it was asked for (drawn), and whether its data went in.
			bool asked = false;
			bool in = false;
			std::uint64_t vertexBase = 0, indexBase = 0;
			zy::stl::vector<pod::DrawCommand> commands;
		};
		zy::stl::vector<Part> parts;
		// False when a drawn mesh was not in the storage it was merged from (and is left out).
		bool complete = true;
	};
	// The meshes that nodes processing may place draw, by the graph's mesh index (their
	// primitive lists in `storage`), looked up ahead of processing: it may place fewer.
	zy::stl::vector<bool> drawnMeshes(const pod::Graph& graph, const pod::Graph::Storage& storage);
	// The drawn meshes' data from `storage`.
	MergedData mergeData(pod::Graph& graph, pod::Graph::Storage& storage, const zy::stl::vector<bool>& drawn);
	// One mesh of every mesh the graph's nodes draw, with one graphic on the root entity; from the
	// data merged ahead when given (it is taken over), else merged now.
	void mergeMeshes(pod::Graph& graph, pod::Graph::Storage& storage, const runtime::NodeContext& nodes, MergedData* ahead);

	// zy::graph::process, with the meshes' data merged ahead when given (the caller holds storageMutex).
	void run(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value* requested, const pod::DocumentChain& chain, MergedData* merged);
}
