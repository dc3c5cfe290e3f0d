// Graph files: a graph document in any of the document encodings, read from a graph folder or
// as a combined ".graph" beside its buffers, with the part files a saved graph leaves there
// (raw and gzip buffers, a mesh document, an animation document, a PNG image) for it to name;
// the graph read is then checked again and dumped.
//
// Input: one selector byte, then the document's bytes. The selector's low three bits pick the
// encoding of the folder form's document (json, bson, cbor, msgpack, ubjson, bjdata); 6 and 7
// stand for the combined form's "tree.graph" (JSON text). Bit 3 asks for the caller's metadata
// to carry a key and a conversion of the meshes.
// Seed tests: GraphFile|GraphMalformed
// Max length: 131072
#include "support/fuzz.h"

#include <zy/engine/graph/file.h>
#include <zy/engine/graph/settings.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>
#include <zy/utils/mesh/graph_vertex.h>

namespace {
	const char* const encodings[] = {"json", "bson", "cbor", "msgpack", "ubjson", "bjdata"};

	// A small graph saved twice into the data root, so that fuzzed documents find real part
	// files under the names the writer gives them: the folder form with its meshes in documents
	// of their own and gzip buffers, and the combined form with raw buffers.
	void saveSample() {
		pod::Graph graph;
		pod::Graph::Storage storage;
		zy::Mesh mesh;
		mesh.bind<zy::graph::mesh::Base, std::uint32_t>(false);
		for (int i = 0; i < 4; ++i) {
			zy::graph::mesh::Base vertex{};
			vertex.position = {float(i), float(i % 2), 0};
			vertex.color = {255, 255, 255, 255};
			mesh.insertVertex(vertex);
		}
		mesh.insertIndices(std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3});
		mesh.generateIndirect();
		mesh.updateDescriptor();
		graph.meshes = {"quad"};
		storage.meshes["quad"] = std::move(mesh);

		const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
		graph.images = {"checker"};
		storage.images["checker"].loadFromBuffer(pixels, {2, 2}, 8, 4);

		graph.animations = {"spin"};
		auto& spin = storage.animations["spin"];
		spin.name = "spin";
		spin.samplers.push_back({"LINEAR", {0, 1}, {{0, 0, 0, 1}, {0, 1, 0, 0}}});
		spin.channels.push_back({"rotation", 0, 0});

		graph.nodes.emplace_back().name = "quad";
		graph.nodes[0].mesh = 0;
		graph.root.children = {0};

		graph.metadata = ext::json::Value{{"exporter", {{"compression", "gz"}, {"encode buffers", false}}}};
		zy::graph::save(graph, zy::fuzz::dataRoot() + "models/tree.gltf", storage);
		graph.metadata = ext::json::Value{{"exporter", {{"combined", true}, {"compression", ""}}}};
		zy::graph::save(graph, zy::fuzz::dataRoot() + "models/tree.gltf", storage);
	}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	zy::fuzz::put("models/.keep", "");
	saveSample();
	// Bounds small enough that a run stays quick; what they refuse is the same.
	ext::json::maxValues = 1 << 18;
	ext::zlib::maxSize = 8u << 20;
	zy::graph::maxBufferSize = 1u << 20;
	zy::graph::maxImageSize = 512;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const int form = data[0] & 7;
	const std::string name = form < 6 ? std::string("models/tree/graph.") + encodings[form] : "models/tree.graph";
	const std::string path = zy::fuzz::put(name, zy::fuzz::text(data + 1, size - 1));

	zy::Serializer metadata;
	if (data[0] & 8) metadata = ext::json::Value{{"key", "fuzz"}, {"renderer", {{"separate", true}}}, {"decode", {{"conversion", "float16"}}}};

	zy::fuzz::watchOpens(true);
	pod::Graph graph;
	pod::Graph::Storage storage;
	zy::graph::read(path, metadata, graph, storage);
	zy::fuzz::watchOpens(false);
	// What the reader let through must pass the checks again unchanged, and dump.
	if (zy::graph::validate(graph, storage) != 0) std::abort();
	zy::graph::print(graph);
	zy::console::clear();
	return 0;
}
