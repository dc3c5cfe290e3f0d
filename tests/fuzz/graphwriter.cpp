// The graph writer: a glTF model imported with the exporter on, so that the graph it becomes is
// written beside it in the form the exporter settings choose, then read back and checked as
// every graph file is. Every file the import and the writer open, make, move or remove must lie
// inside the data root.
//
// Input: one selector byte, then the model file's bytes, as the glTF harness takes them (bit 0
// picks ".glb"). Bit 1 writes the combined form, bit 2 mesh documents instead of inline meshes;
// bits 3 and 4 pick the buffers' compression: none, "gz", "lz4", or the model's first line
// (up to 64 bytes, then taken off the model).
// Seed tests: Gltf
// Seeds of: gltf
// Max length: 524288
#include "support/fuzz.h"

#include <algorithm>
#include <cstdlib>

#include <zy/engine/graph/file.h>
#include <zy/engine/graph/settings.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/path.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	// Bounds small enough that a run stays quick; what they refuse is the same.
	zy::Image::maxDimension = 1024;
	ext::json::maxValues = 1 << 18;
	ext::zlib::maxSize = 8u << 20;
	zy::graph::maxBufferSize = 1u << 22;
	zy::fuzz::put("models/buffer.bin", std::string(64, '\x01'));
	// The digest library reads its configuration file (outside the data root) on first use.
	(void)zy::io::sha256(std::string_view("warm"));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const std::uint8_t selector = data[0];
	std::string_view model = zy::fuzz::text(data + 1, size - 1);
	std::string compression;
	switch ((selector >> 3) & 3) {
		case 0: break;
		case 1: compression = "gz"; break;
		case 2: compression = "lz4"; break;
		default: {
			const auto line = std::min(model.find('\n'), std::min<std::size_t>(model.size(), 64));
			compression = std::string(model.substr(0, line));
			model.remove_prefix(std::min(model.size(), line + 1));
		}
	}
	const std::string path = zy::fuzz::put(selector & 1 ? "models/model.glb" : "models/model.gltf", model);
	const ext::json::Value metadata = {
		{"key", "fuzz"},
		{"exporter", {{"enabled", true}, {"combined", (selector & 2) != 0}, {"encode buffers", (selector & 4) == 0}, {"compression", compression}}},
	};

	zy::fuzz::watchOpens(true);
	pod::Graph graph;
	pod::Graph::Storage storage;
	const bool imported = ext::gltf::import(path, zy::Serializer(metadata), graph, storage);
	pod::Graph read;
	pod::Graph::Storage readStorage;
	// A graph that was written reads back, and what the reader lets through passes its checks.
	if (imported && graph.name != path) zy::graph::read(graph.name, zy::Serializer(ext::json::Value{{"key", "back"}}), read, readStorage);
	zy::fuzz::watchOpens(false);
	if (zy::graph::validate(read, readStorage) != 0) std::abort();
	zy::console::clear();
	return 0;
}
