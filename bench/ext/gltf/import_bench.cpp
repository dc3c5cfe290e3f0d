// Importing generated binary glTF containers beside tinygltf's own parse of the same file,
// which resolves the buffers and decodes the images too: one mesh of 1M triangles; 1,000
// meshes of 4 primitives each; 64 textures of 1024 x 1024 pixels, imported with and without
// the atlas. The import's share beyond the parse is the conversion into graph records
// (vertex formats, mirror, winding correction, tangents, mesh buffers, image copies).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include <zy/ext/gltf/gltf.h>

#include "../../../tests/engine/ext/gltf/document.h"

namespace {
	using gltftest::Document;
	using gltftest::json;

	// A grid of columns x rows quads in the XY plane facing +Z, with normals, texture
	// coordinates and 32-bit indices; the attributes of one primitive.
	json gltfGrid(Document& d, std::uint32_t columns, std::uint32_t rows) {
		std::vector<float> positions, normals, uvs;
		std::vector<std::uint32_t> indices;
		for (std::uint32_t y = 0; y <= rows; ++y)
			for (std::uint32_t x = 0; x <= columns; ++x) {
				const float u = float(x) / float(columns), v = float(y) / float(rows);
				positions.insert(positions.end(), {u, v, 0});
				normals.insert(normals.end(), {0, 0, 1});
				uvs.insert(uvs.end(), {u, v});
			}
		for (std::uint32_t y = 0; y < rows; ++y)
			for (std::uint32_t x = 0; x < columns; ++x) {
				const std::uint32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, e = c + 1;
				indices.insert(indices.end(), {a, b, e, a, e, c});
			}
		const int p = d.floats(positions, "VEC3", 3);
		d.doc["accessors"][p]["min"] = {0, 0, 0};
		d.doc["accessors"][p]["max"] = {1, 1, 0};
		return {{"attributes", {{"POSITION", p}, {"NORMAL", d.floats(normals, "VEC3", 3)}, {"TEXCOORD_0", d.floats(uvs, "VEC2", 2)}}},
			{"indices", d.values(indices, gltftest::UINT, "SCALAR", 1)}};
	}

	void gltfScene(Document& d) {
		json nodes = json::array();
		for (std::size_t i = 0; i < d.doc["meshes"].size(); ++i) nodes.push_back(d.add("nodes", {{"mesh", i}}));
		d.add("scenes", {{"nodes", nodes}});
	}

	Document gltfBigMesh() {
		Document d;
		// 500 x 1000 quads: 1,000,000 triangles over 501,501 vertices.
		d.add("meshes", {{"name", "Terrain"}, {"primitives", json::array({gltfGrid(d, 500, 1000)})}});
		gltfScene(d);
		return d;
	}

	Document gltfManyMeshes() {
		Document d;
		for (int m = 0; m < 1000; ++m) {
			json primitives = json::array();
			for (int p = 0; p < 4; ++p) primitives.push_back(gltfGrid(d, 8, 8));
			d.add("meshes", {{"primitives", primitives}});
		}
		gltfScene(d);
		return d;
	}

	Document gltfManyTextures() {
		Document d;
		constexpr int side = 1024;
		std::uint64_t state = 2024;
		for (int t = 0; t < 64; ++t) {
			// Gradients with a little noise: compressible, but no flat colour.
			std::vector<std::uint8_t> pixels(std::size_t(side) * side * 4);
			for (int y = 0; y < side; ++y)
				for (int x = 0; x < side; ++x) {
					state = state * 6364136223846793005ull + 1442695040888963407ull;
					std::uint8_t* px = &pixels[(std::size_t(y) * side + std::size_t(x)) * 4];
					px[0] = std::uint8_t(x / 4 + t), px[1] = std::uint8_t(y / 4), px[2] = std::uint8_t((state >> 60) + 4 * t), px[3] = 255;
				}
			d.add("images", {{"bufferView", d.view(gltftest::png(side, side, 4, pixels))}, {"mimeType", "image/png"}});
			d.add("textures", {{"source", t}});
			d.add("materials", {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", t}}}}}});
		}
		json primitive = gltfGrid(d, 1, 1);
		primitive["material"] = 0;
		d.add("meshes", {{"primitives", json::array({primitive})}});
		gltfScene(d);
		return d;
	}

	// The generated models, written once into a folder of their own for the whole run.
	const std::string& gltfModel(int which) {
		static const std::vector<std::string> paths = [] {
			// Large blocks always come fresh from the system (no adaptive reuse of freed ones),
			// as in a process that imports a model once: otherwise the allocator's reuse of the
			// blocks an earlier iteration freed depends on each side's order of allocations, and
			// a side whose blocks happen to be reused skips the first touch of its memory, which
			// on a virtual machine costs more than the work being measured.
			mallopt(M_MMAP_THRESHOLD, 1 << 20);
			const auto folder = std::filesystem::temp_directory_path() / ("zy-gltf-bench-" + std::to_string(::getpid()));
			std::filesystem::create_directories(folder);
			std::vector<std::string> out;
			const std::pair<const char*, Document (*)()> models[] = {{"mesh", gltfBigMesh}, {"meshes", gltfManyMeshes}, {"textures", gltfManyTextures}};
			for (const auto& [name, make] : models) {
				const auto path = (folder / (std::string(name) + ".glb")).string();
				std::ofstream(path, std::ios::binary) << make().glb();
				out.push_back(path);
			}
			std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("zy-gltf-bench-" + std::to_string(::getpid()))); });
			return out;
		}();
		return paths.at(std::size_t(which));
	}

	void engineGltfImport(benchmark::State& state) {
		const auto& path = gltfModel(int(state.range(0)));
		const json metadata = {{"renderer", {{"atlas", state.range(1) != 0}}}};
		for (auto _ : state) {
			pod::Graph graph;
			pod::Graph::Storage storage;
			if (!ext::gltf::import(path, zy::Serializer(metadata), graph, storage)) return state.SkipWithError("import failed");
			benchmark::DoNotOptimize(storage.meshes.keys.data());
		}
	}

	void tinygltfParse(benchmark::State& state) {
		const auto& path = gltfModel(int(state.range(0)));
		for (auto _ : state) {
			tinygltf::TinyGLTF loader;
			tinygltf::Model parsed;
			std::string error, warning;
			if (!loader.LoadBinaryFromFile(&parsed, &error, &warning, path)) return state.SkipWithError(error.c_str());
			benchmark::DoNotOptimize(parsed.buffers.data());
		}
	}

	// Arguments: the model (0 one big mesh, 1 many meshes, 2 many textures) and the atlas switch.
	BENCHMARK(engineGltfImport)->ArgNames({"model", "atlas"})->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);
	BENCHMARK(tinygltfParse)->ArgNames({"model"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}
