#pragma once

#include <string>

#include <zy/engine/graph/graph.h>
#include <zy/utils/serialize/serializer.h>

// The engine's graph files: a graph document ("graph.json" in a graph folder with its part
// files beside it, or one combined "<model>.graph" document) in any of the serializer's
// encodings, read into a pod::Graph and a storage, and written back from them.
namespace zy::graph {
	// Reads the graph document at `filename` into `graph` (its name, the caller's metadata
	// merged over the document's, the node tree, the name lists and lights) and the records it
	// names into `storage`, each under its name prefixed with the metadata's "key" and ":".
	// The whole graph is then checked: parts that would read out of bounds or index nothing
	// are dropped with an ERROR naming them. False when the document itself could not be read
	// (the graph then holds only its name and metadata).
	bool read(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, pod::Graph::Storage& storage);

	// Reads a graph document, or imports a glTF model ("gltf", "glb"), into the target storage;
	// false when nothing could be read.
	bool load(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph);
	pod::Graph load(const std::string& filename, const zy::Serializer& metadata = {});

	// Checks the graph against itself and the storage's records under its names: mesh extents,
	// node, mesh, skin, texture, image and sampler indices, skin joints, animation channels and
	// the node tree (acyclic, each node with at most one parent). What is out of range or would
	// close a cycle is dropped with an ERROR; the number of problems found.
	std::uint64_t validate(pod::Graph& graph, pod::Graph::Storage& storage);
	// Whether every attribute of the mesh lies inside its buffer; else `problem` says why.
	bool validate(const zy::Mesh& mesh, std::string& problem);

	// Writes the graph for the model at `path` with the settings of its metadata's "exporter"
	// ("combined", "compression", "encode buffers", "quantize"): a graph folder beside the model
	// holding "graph.json" and its part files, or one "<model>.graph" with its buffers beside
	// it. Returns the graph document's path, or "" after an ERROR when anything failed.
	std::string save(const pod::Graph& graph, const std::string& path);
	std::string save(const pod::Graph& graph, const std::string& path, const pod::Graph::Storage& storage);

	// The graph's part counts and node tree as text.
	std::string print(const pod::Graph& graph);
	// The graph's statistics document; nothing is gathered yet, so it is empty.
	zy::Serializer stats(const pod::Graph& graph);
}
