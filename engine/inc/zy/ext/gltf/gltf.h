#pragma once

#include <string>

#include <zy/engine/graph/graph.h>
#include <zy/utils/serialize/serializer.h>

// glTF 2.0 models ("gltf" documents with their buffers and images beside them or embedded,
// and single-file "glb" containers) imported as scene graphs.
namespace ext::gltf {
	// Imports the model at `filename` into `graph` (its name, a copy of `metadata`, the node
	// tree, the name lists and lights) and the records it names into `storage`: images,
	// samplers, textures, materials, meshes (one draw command and primitive per meshlet),
	// skins, animations and, with "renderer"."atlas", a texture atlas. Names are prefixed
	// with the metadata's "key" and ":". Parts that would read outside the model's data, or
	// index nothing, are left out with an ERROR naming them. With "exporter"."enabled" the
	// graph is also written as a graph file and takes that file's name.
	// False, with the graph holding only its name and metadata and nothing stored, when the
	// model cannot be read or parsed.
	bool import(const std::string& filename, const zy::Serializer& metadata, pod::Graph& graph, pod::Graph::Storage& storage);

	// Imports a model ("glb", "gltf") or reads a graph file into the storage in use.
	pod::Graph load(const std::string& filename, const zy::Serializer& metadata = {});
}
