// Imports a glTF model and prints the graph it becomes: part counts and the node tree.
//   gltf-dump <model.gltf|model.glb> [metadata JSON]
// The metadata is what a graph asset would carry, for example '{"renderer": {"invert": false}}'.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include <zy/engine/graph/file.h>
#include <zy/ext/gltf/gltf.h>

int main(int argc, char** argv) {
	if (argc < 2 || argc > 3) {
		std::fprintf(stderr, "usage: %s <model.gltf|model.glb> [metadata JSON]\n", argv[0]);
		return 2;
	}
	nlohmann::json metadata = nlohmann::json::object();
	if (argc == 3) {
		metadata = nlohmann::json::parse(argv[2], nullptr, false);
		if (metadata.is_discarded() || !metadata.is_object()) {
			std::fprintf(stderr, "the metadata is no JSON object: %s\n", argv[2]);
			return 2;
		}
	}
	pod::Graph graph;
	pod::Graph::Storage storage;
	if (!ext::gltf::import(argv[1], zy::Serializer(metadata), graph, storage)) return 1;
	std::fputs(zy::graph::print(graph).c_str(), stdout);
	return 0;
}
