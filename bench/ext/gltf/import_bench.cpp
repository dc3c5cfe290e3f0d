// Importing generated binary glTF containers: one mesh of 1M triangles; 1,000 meshes of 4
// primitives each; 64 textures of 1024 x 1024 pixels, imported with and without the atlas.
//
// The import is the library's parse, made the way the engine makes it, then the conversion into
// graph records. Its peer, gltfParse, is that same parse alone: the model's bytes read by the
// engine's own file reading and parsed where they lie, the files the model names read through
// the engine's file callbacks, the images decoded by the engine's image callback. It does not
// convert anything, so the ratio is what the conversion adds to reading the model.
//
// The conversion is also timed on its own (engineGltfConversion, on a model parsed beforehand)
// beside a hand-written conversion of the same accessors (handGltfConversion): each mesh's
// vertex columns and 32-bit indices sized once for all its primitives, every primitive's
// indices, positions, normals and texture coordinates read (the generated models hold packed
// floats and 32-bit indices, which is all it reads), mirrored along X, its bounds, its winding
// turned to its normals and its tangents derived as the engine does, one draw command each; the
// decoded pixels taken over as each image's own (the parse flipped them as it decoded them, for
// both). It does not check accessors, names,
// indices or the graph, partition meshes, read skins, animations, lights or nodes, or build
// records the engine's storage keeps (names, materials, samplers, textures).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include <tiny_gltf.h>

#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/settings.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/vector.h>

#include "../../../engine/src/ext/gltf/import.h"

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

	// The parse as the import makes it.
	bool parseAsImported(const std::string& path, tinygltf::Model& model, ext::gltf::detail::DecodedImages& decoded, std::string& error) {
		namespace detail = ext::gltf::detail;
		const auto resolved = [](const std::filesystem::path& p) { return std::filesystem::weakly_canonical(std::filesystem::absolute(p)).string(); };
		detail::Reading reading;
		reading.model = path;
		reading.folder = resolved(std::filesystem::path(path).parent_path());
		reading.root = resolved(zy::io::root);
		reading.parsed = &model;
		reading.limit = zy::graph::maxBufferSize;
		tinygltf::TinyGLTF loader;
		detail::install(loader, reading);
		zy::stl::vector<std::uint8_t> bytes;
		if (!detail::readFile(reading, path, bytes, error)) return false;
		std::string warning;
		const auto folder = std::filesystem::path(path).parent_path().string();
		if (!loader.LoadBinaryFromMemory(&model, &error, &warning, bytes.data(), static_cast<unsigned int>(bytes.size()), folder, tinygltf::REQUIRE_VERSION)) return false;
		decoded = std::move(reading.decoded);
		return true;
	}

	void gltfParse(benchmark::State& state) {
		const auto& path = gltfModel(int(state.range(0)));
		for (auto _ : state) {
			tinygltf::Model model;
			ext::gltf::detail::DecodedImages decoded;
			std::string error;
			if (!parseAsImported(path, model, decoded, error)) return state.SkipWithError(error.c_str());
			benchmark::DoNotOptimize(model.buffers.data());
		}
	}

	// A parsed model and its decoded images, copied afresh for each conversion outside the timing.
	struct Parsed {
		tinygltf::Model model;
		ext::gltf::detail::DecodedImages decoded;

		// Each image its own pixels, as a fresh parse gives them: no later parse of the model
		// shares what the kept one decoded, and a conversion takes pixels nobody else holds.
		void own() {
			for (auto& image : decoded) image.getPixels();
		}
	};

	const Parsed& parsed(int which) {
		static std::map<int, Parsed> models;
		auto found = models.find(which);
		if (found != models.end()) return found->second;
		Parsed& p = models[which];
		std::string error;
		parseAsImported(gltfModel(which), p.model, p.decoded, error);
		p.own();
		return p;
	}

	void engineGltfConversion(benchmark::State& state) {
		const Parsed& source = parsed(int(state.range(0)));
		if (source.model.meshes.empty()) return state.SkipWithError("parse failed");
		const json metadata = json::object();
		for (auto _ : state) {
			state.PauseTiming();
			{
				Parsed copy = source;
				copy.own();
				pod::Graph graph;
				graph.metadata = zy::Serializer(metadata);
				pod::Graph::Storage storage;
				ext::gltf::detail::Import in{copy.model, graph, storage, gltfModel(int(state.range(0))), "", ext::gltf::detail::Settings::read(graph.metadata), std::move(copy.decoded)};
				state.ResumeTiming();
				ext::gltf::detail::convert(in);
				benchmark::DoNotOptimize(storage.meshes.keys.data());
				state.PauseTiming();
			}
			state.ResumeTiming();
		}
	}

	using vec2 = pod::Vector<float, 2>;
	using vec3 = pod::Vector<float, 3>;

	// A mesh in the engine's skinned vertex format, one column per field, in the engine's storage
	// (large columns on huge pages, as the engine's mesh buffers are).
	struct HandMesh {
		zy::stl::vector<vec3> position, normal, tangent;
		zy::stl::vector<vec2> uv, st;
		zy::stl::vector<pod::Vector<std::uint8_t, 4>> color;
		zy::stl::vector<pod::Vector<std::uint16_t, 2>> id;
		zy::stl::vector<pod::Vector<std::uint16_t, 4>> joints;
		zy::stl::vector<pod::Vector<float, 4>> weights;
		zy::stl::vector<std::uint32_t> indices;
		zy::stl::vector<pod::DrawCommand> commands;
		zy::stl::vector<pod::Instance::Bounds> bounds;
	};
	struct HandImage {
		zy::Image::container_t pixels;
		int width = 0, height = 0, channels = 0;
	};

	template <typename T>
	const T* accessorData(const tinygltf::Model& model, int index) {
		const auto& accessor = model.accessors[std::size_t(index)];
		const auto& view = model.bufferViews[std::size_t(accessor.bufferView)];
		return reinterpret_cast<const T*>(model.buffers[std::size_t(view.buffer)].data.data() + view.byteOffset + accessor.byteOffset);
	}

	void handPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, std::uint16_t meshIndex, std::uint16_t primitiveIndex, HandMesh& out, std::size_t v0, std::size_t i0) {
		const auto& positionAccessor = model.accessors[std::size_t(primitive.attributes.at("POSITION"))];
		const std::size_t n = positionAccessor.count;
		const auto* positions = accessorData<vec3>(model, primitive.attributes.at("POSITION"));
		const auto* normals = accessorData<vec3>(model, primitive.attributes.at("NORMAL"));
		const auto* uvs = accessorData<vec2>(model, primitive.attributes.at("TEXCOORD_0"));
		const std::size_t count = model.accessors[std::size_t(primitive.indices)].count;
		std::memcpy(out.indices.data() + i0, accessorData<std::uint32_t>(model, primitive.indices), count * sizeof(std::uint32_t));
		pod::Instance::Bounds bounds{};
		for (std::size_t i = 0; i < n; ++i) {
			vec3 p = positions[i], normal = normals[i];
			p.x = -p.x;
			normal.x = -normal.x;
			out.position[v0 + i] = p;
			out.normal[v0 + i] = normal;
			out.uv[v0 + i] = uvs[i];
			out.color[v0 + i] = {255, 255, 255, 255};
			out.id[v0 + i] = {primitiveIndex, meshIndex};
			bounds.min = zy::vector::min(bounds.min, p);
			bounds.max = zy::vector::max(bounds.max, p);
		}
		out.bounds.push_back(bounds);
		const auto* position = out.position.data() + v0;
		const auto* normal = out.normal.data() + v0;
		const auto* uv = out.uv.data() + v0;
		std::uint32_t* indices = out.indices.data() + i0;
		for (std::size_t t = 0; t + 3 <= count; t += 3) {
			const vec3 a = position[indices[t]], b = position[indices[t + 1]], c = position[indices[t + 2]];
			if (zy::vector::dot(zy::vector::normalize(zy::vector::cross(b - a, c - a)), normal[indices[t]]) < 0) std::swap(indices[t], indices[t + 2]);
		}
		// Tangents as the engine derives them: from the last triangle, each vertex once.
		zy::stl::vector<std::uint8_t> done(n, 0);
		for (std::size_t t = count / 3 * 3; t >= 3;) {
			t -= 3;
			const std::uint32_t corners[3] = {indices[t], indices[t + 1], indices[t + 2]};
			if (done[corners[0]] && done[corners[1]] && done[corners[2]]) continue;
			const vec3 e1 = position[corners[1]] - position[corners[0]], e2 = position[corners[2]] - position[corners[0]];
			const vec2 d1 = uv[corners[1]] - uv[corners[0]], d2 = uv[corners[2]] - uv[corners[0]];
			const float area = d1.x * d2.y - d2.x * d1.y;
			const float f = 1.0f / area;
			if (area == 0 || !std::isfinite(f)) continue;
			const vec3 tangent = (e1 * d2.y - e2 * d1.y) * f;
			const vec3 bitangent = (e2 * d1.x - e1 * d2.x) * f;
			for (const std::uint32_t corner : corners) {
				if (done[corner]) continue;
				done[corner] = 1;
				const vec3& nrm = normal[corner];
				vec3 along = zy::vector::normalize(tangent - nrm * zy::vector::dot(nrm, tangent));
				if (zy::vector::dot(zy::vector::cross(nrm, along), bitangent) < 0) along = zy::vector::negate(along);
				out.tangent[v0 + corner] = along;
			}
		}
		pod::DrawCommand command{};
		command.indices = static_cast<std::uint32_t>(count);
		command.instances = 1;
		command.indexID = static_cast<std::uint32_t>(i0);
		command.vertexID = static_cast<std::int32_t>(v0);
		command.vertices = static_cast<std::uint32_t>(n);
		out.commands.push_back(command);
	}

	void handConvert(const tinygltf::Model& model, ext::gltf::detail::DecodedImages& decoded, std::vector<HandMesh>& meshes, std::vector<HandImage>& images) {
		images.resize(model.images.size());
		for (std::size_t i = 0; i < model.images.size(); ++i) {
			auto& image = images[i];
			image.pixels = std::move(decoded[i].getPixels());
			image.width = model.images[i].width, image.height = model.images[i].height, image.channels = model.images[i].component;
		}
		meshes.resize(model.meshes.size());
		for (std::size_t m = 0; m < model.meshes.size(); ++m) {
			const auto& primitives = model.meshes[m].primitives;
			std::size_t vertices = 0, indices = 0;
			for (const auto& primitive : primitives) {
				vertices += model.accessors[std::size_t(primitive.attributes.at("POSITION"))].count;
				indices += model.accessors[std::size_t(primitive.indices)].count;
			}
			HandMesh& mesh = meshes[m];
			mesh.position.resize(vertices), mesh.normal.resize(vertices), mesh.tangent.resize(vertices), mesh.uv.resize(vertices), mesh.st.resize(vertices);
			mesh.color.resize(vertices), mesh.id.resize(vertices), mesh.joints.resize(vertices), mesh.weights.resize(vertices);
			mesh.indices.resize(indices);
			mesh.commands.reserve(primitives.size());
			mesh.bounds.reserve(primitives.size());
			std::size_t v0 = 0, i0 = 0;
			for (std::size_t p = 0; p < primitives.size(); ++p) {
				handPrimitive(model, primitives[p], std::uint16_t(m), std::uint16_t(p), mesh, v0, i0);
				v0 += model.accessors[std::size_t(primitives[p].attributes.at("POSITION"))].count;
				i0 += model.accessors[std::size_t(primitives[p].indices)].count;
			}
		}
	}

	void handGltfConversion(benchmark::State& state) {
		const Parsed& source = parsed(int(state.range(0)));
		if (source.model.meshes.empty()) return state.SkipWithError("parse failed");
		for (auto _ : state) {
			state.PauseTiming();
			{
				Parsed copy = source;
				copy.own();
				std::vector<HandMesh> meshes;
				std::vector<HandImage> images;
				state.ResumeTiming();
				handConvert(copy.model, copy.decoded, meshes, images);
				benchmark::DoNotOptimize(meshes.data());
				state.PauseTiming();
			}
			state.ResumeTiming();
		}
	}

	// Arguments: the model (0 one big mesh, 1 many meshes, 2 many textures) and the atlas switch.
	BENCHMARK(engineGltfImport)->ArgNames({"model", "atlas"})->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond);
	BENCHMARK(gltfParse)->ArgNames({"model"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
	BENCHMARK(engineGltfConversion)->ArgNames({"model"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
	BENCHMARK(handGltfConversion)->ArgNames({"model"})->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}
