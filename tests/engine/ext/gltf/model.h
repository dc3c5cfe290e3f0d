#pragma once

// glTF models made by the tests, written into temporary folders, and what the tests read back
// from an import.

#include <array>
#include <cstring>
#include <vector>

#include <zy/ext/gltf/gltf.h>

#include "document.h"
#include "../../../support/fuzz_seeds.h"
#include "../../engine/graph/fixture.h"
#include "../../../support/temporary_folder.h"

namespace gltftest {
	struct Model : Document {
		std::string write(const zy::test::TemporaryFolder& folder, const std::string& name, bool binary) const {
			const std::string bytes = binary ? glb() : gltf();
			// The glTF fuzz harness takes a selector byte (bit 0: binary), then the file.
			zy::test::fuzzSeed("gltf", char(binary ? 1 : 0) + bytes);
			return folder.put(name + (binary ? ".glb" : ".gltf"), bytes);
		}
	};

	// One triangle facing +Z (counter-clockwise seen from +Z), with normals, texture
	// coordinates and 16-bit indices, under one node of the one scene.
	inline Model triangle() {
		Model m;
		const int positions = m.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
		m.doc["accessors"][positions]["min"] = {0, 0, 0};
		m.doc["accessors"][positions]["max"] = {1, 1, 0};
		const int normals = m.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
		const int uvs = m.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);
		const int indices = m.values<std::uint16_t>({0, 1, 2}, USHORT, "SCALAR", 1);
		m.add("meshes", {{"name", "Tri"}, {"primitives", json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}}, {"indices", indices}}})}});
		m.add("nodes", {{"name", "Body"}, {"mesh", 0}, {"translation", {1, 2, 3}}});
		m.add("scenes", {{"nodes", {0}}});
		m.doc["scene"] = 0;
		return m;
	}

	// One cube of a model: where its node stands (glTF coordinates) and its material's colours.
	struct Cube {
		float x = 0;
		std::array<float, 4> base{1, 1, 1, 1};
		std::array<float, 3> emissive{0, 0, 0};
	};

	// Cubes of half-size 0.25 at z 0.5, each its own mesh, material and node ("Cube0", "Cube1",
	// ...), with outward normals, texture coordinates and 16-bit indices; with `lamp`, a point
	// light ("Lamp", KHR_lights_punctual) on a node of its own.
	inline Model cubes(const std::vector<Cube>& list, bool lamp) {
		Model m;
		std::vector<float> positions, normals, uvs;
		std::vector<std::uint16_t> corners;
		for (int axis = 0; axis < 3; ++axis)
			for (float side : {-1.0f, 1.0f}) {
				const int u = (axis + 1) % 3, v = (axis + 2) % 3;
				const auto first = static_cast<std::uint16_t>(positions.size() / 3);
				for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
					float p[3], n[3] = {0, 0, 0};
					p[axis] = 0.25f * side;
					p[u] = 0.25f * a;
					p[v] = 0.25f * b;
					n[axis] = side;
					positions.insert(positions.end(), p, p + 3);
					normals.insert(normals.end(), n, n + 3);
					uvs.insert(uvs.end(), {(a + 1) / 2, (b + 1) / 2});
				}
				// Counter-clockwise seen from outside.
				const std::uint16_t quad[6] = {0, 1, 2, 0, 2, 3}, flipped[6] = {0, 2, 1, 0, 3, 2};
				for (auto k : side > 0 ? quad : flipped) corners.push_back(static_cast<std::uint16_t>(first + k));
			}
		const int position = m.floats(positions, "VEC3", 3);
		m.doc["accessors"][position]["min"] = {-0.25, -0.25, -0.25};
		m.doc["accessors"][position]["max"] = {0.25, 0.25, 0.25};
		const int normal = m.floats(normals, "VEC3", 3);
		const int uv = m.floats(uvs, "VEC2", 2);
		const int index = m.values<std::uint16_t>(corners, USHORT, "SCALAR", 1);
		json top = json::array();
		for (std::size_t i = 0; i < list.size(); ++i) {
			const auto& cube = list[i];
			const std::string name = "Cube" + std::to_string(i);
			m.add("materials", {{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", cube.base}}}, {"emissiveFactor", cube.emissive}});
			m.add("meshes", {{"name", name}, {"primitives", json::array({{{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}}},
				{"indices", index}, {"material", int(i)}}})}});
			top.push_back(m.add("nodes", {{"name", name}, {"mesh", int(i)}, {"translation", {cube.x, 0.0f, 0.5f}}}));
		}
		if (lamp) {
			m.doc["extensionsUsed"] = {"KHR_lights_punctual"};
			m.doc["extensions"]["KHR_lights_punctual"]["lights"] = json::array({{{"name", "Lamp"}, {"type", "point"}, {"color", {1, 1, 1}}, {"intensity", 2}, {"range", 10}}});
			top.push_back(m.add("nodes", {{"name", "Lamp"}, {"translation", {0.0f, 1.0f, -1.0f}}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}}));
		}
		m.add("scenes", {{"nodes", top}});
		m.doc["scene"] = 0;
		return m;
	}

	// The sample's two cubes: emissive red at glTF x +0.5, emissive green at -0.5, and the lamp.
	inline Model sampleCubes() {
		return cubes({{0.5f, {0.8f, 0.2f, 0.2f, 1}, {0.8f, 0.2f, 0.2f}}, {-0.5f, {0.2f, 0.8f, 0.4f, 1}, {0.2f, 0.8f, 0.4f}}}, true);
	}

	struct Imported {
		bool ok = false;
		pod::Graph graph;
		pod::Graph::Storage storage;
	};
	inline Imported import(const std::string& path, const json& metadata = json::object()) {
		Imported result;
		result.ok = ext::gltf::import(path, zy::Serializer(metadata), result.graph, result.storage);
		return result;
	}

	// A stored record by name (a test failure when there is none).
	using graphtest::at;

	// The vertex at `index` of the mesh's vertex input, in format V.
	template <typename V>
	V vertex(const zy::Mesh& mesh, std::size_t index) {
		V v{};
		for (const auto& attribute : mesh.vertex.attributes) {
			const auto* buffer = mesh.findBuffer(mesh.vertex, attribute);
			if (!buffer || (index + 1) * attribute.descriptor.size > buffer->size()) continue;
			std::memcpy(reinterpret_cast<std::uint8_t*>(&v) + attribute.descriptor.offset, buffer->data() + index * attribute.descriptor.size, attribute.descriptor.size);
		}
		return v;
	}

	inline std::vector<std::uint32_t> indices(const zy::Mesh& mesh) {
		std::vector<std::uint32_t> out(mesh.index.count);
		if (!mesh.buffers.empty() && !mesh.index.attributes.empty())
			std::memcpy(out.data(), mesh.getBuffer(mesh.index, 0).data(), out.size() * 4);
		return out;
	}
}
