// glTF import: a model read from the data root as a ".glb" container or a ".gltf" document,
// converted into a graph and a storage of its own, then checked as the graph reader checks a
// graph file (nothing the import returns may be out of range) and printed. Beside the model
// lie a buffer and an image it may name by URI; a buffer outside the data root is refused
// (every file the process opens must lie inside the data root).
//
// Input: one selector byte, then the model file's bytes. Bit 0 picks ".glb" (set) or ".gltf";
// bit 1 turns the atlas on; bit 2 turns the mirror off; bit 3 chooses the unskinned vertex
// format; bit 4 splits every mesh on a 2 x 2 x 2 grid.
// Seed tests: Gltf
// Max length: 524288
#include "support/fuzz.h"

#include <cstdlib>

#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include <zy/engine/graph/file.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/digest.h>
#include <zy/utils/io/path.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	zy::io::root = zy::fuzz::dataRoot();
	// Small enough that the largest image a run may decode stays quick.
	zy::Image::maxDimension = 1024;
	// A buffer and a 1x1 PNG beside the model, and a buffer outside the data root.
	zy::fuzz::put("models/buffer.bin", std::string(64, '\x01'));
	std::string png;
	const unsigned char pixel[4] = {255, 128, 0, 255};
	stbi_write_png_to_func([](void* out, void* bytes, int count) { static_cast<std::string*>(out)->append(static_cast<char*>(bytes), std::size_t(count)); },
		&png, 1, 1, 4, pixel, 4);
	zy::fuzz::put("models/pixel.png", png);
	zy::fuzz::put(zy::fuzz::outside() + "secret.bin", std::string(64, '\x02'));
	// The atlas keys images by digest, and the digest library reads its configuration file
	// (outside the data root) on first use: that read happens here, before any run is watched.
	(void)zy::io::sha256(std::string_view("warm"));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const std::uint8_t selector = data[0];
	const std::string path = zy::fuzz::put(selector & 1 ? "models/model.glb" : "models/model.gltf", zy::fuzz::text(data + 1, size - 1));

	nlohmann::json metadata = {{"key", "fuzz"}, {"renderer", {{"atlas", (selector & 2) != 0}, {"invert", (selector & 4) == 0}, {"skinned", (selector & 8) == 0}}}};
	if (selector & 16) metadata["tags"] = {{"/./", {{"grid", {{"size", 2}}}}}};
	pod::Graph graph;
	pod::Graph::Storage storage;
	// Only the import's opens are watched: the fuzzer's own (its output, its corpus) are not.
	zy::fuzz::watchOpens(true);
	const bool imported = ext::gltf::import(path, zy::Serializer(metadata), graph, storage);
	zy::fuzz::watchOpens(false);
	if (imported) {
		// The import already dropped whatever pointed out of range: a second check finds nothing.
		if (zy::graph::validate(graph, storage) != 0) std::abort();
		zy::graph::print(graph);
	}
	zy::console::clear();
	return 0;
}
