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

	// A bone of a generated rig: its name, its parent among the bones (-1: a top node) and where
	// it rests relative to the parent.
	struct Bone {
		std::string name;
		int parent = -1;
		std::array<float, 3> translation{0, 0, 0};
	};

	// A square facing +Z (counter-clockwise seen from +Z), its centre and half its side in glTF
	// coordinates, every vertex weighted wholly to one joint; black, glowing in `emissive`.
	struct Square {
		std::array<float, 3> centre{0, 0, 0.5f};
		float half = 0.25f;
		std::array<float, 3> emissive{0.2f, 0.4f, 1.0f};
	};

	// A skinned rig: the bones are nodes 0, 1, ... in order and the skin's joints in the same
	// order, with inverse bind matrices of their rest pose; the square is the mesh of a last node
	// "Body" at the top, which holds the skin and draws its vertices wholly with joint `weighted`.
	inline Model rig(const std::vector<Bone>& bones, std::size_t weighted, const Square& square = {}) {
		Model m;
		std::vector<float> positions;
		for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}})
			positions.insert(positions.end(), {square.centre[0] + a * square.half, square.centre[1] + b * square.half, square.centre[2]});
		const int position = m.floats(positions, "VEC3", 3);
		m.doc["accessors"][position]["min"] = {square.centre[0] - square.half, square.centre[1] - square.half, square.centre[2]};
		m.doc["accessors"][position]["max"] = {square.centre[0] + square.half, square.centre[1] + square.half, square.centre[2]};
		const int normal = m.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
		const auto joint = static_cast<std::uint16_t>(weighted);
		const int joints = m.values(std::vector<std::uint16_t>{joint, 0, 0, 0, joint, 0, 0, 0, joint, 0, 0, 0, joint, 0, 0, 0}, USHORT, "VEC4", 4);
		const int weights = m.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4", 4);
		const int index = m.values<std::uint16_t>({0, 1, 2, 0, 2, 3}, USHORT, "SCALAR", 1);
		m.add("materials", {{"name", "Glow"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 0, 1}}}}, {"emissiveFactor", square.emissive}});
		m.add("meshes", {{"name", "Square"}, {"primitives", json::array({{{"attributes", {{"POSITION", position}, {"NORMAL", normal},
			{"JOINTS_0", joints}, {"WEIGHTS_0", weights}}}, {"indices", index}, {"material", 0}}})}});

		json top = json::array();
		std::vector<std::array<float, 3>> rest(bones.size());
		std::vector<float> inverseBinds;
		for (std::size_t i = 0; i < bones.size(); ++i) {
			const auto& bone = bones[i];
			json node = {{"name", bone.name}, {"translation", bone.translation}};
			rest[i] = bone.translation;
			if (bone.parent >= 0) {
				m.doc["nodes"][std::size_t(bone.parent)]["children"].push_back(int(i));
				for (int axis = 0; axis < 3; ++axis) rest[i][std::size_t(axis)] += rest[std::size_t(bone.parent)][std::size_t(axis)];
			} else {
				top.push_back(int(i));
			}
			m.add("nodes", node);
			// The rest pose is translations only: its inverse moves back.
			const float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -rest[i][0], -rest[i][1], -rest[i][2], 1};
			inverseBinds.insert(inverseBinds.end(), inverse, inverse + 16);
		}
		std::vector<int> list(bones.size());
		for (std::size_t i = 0; i < bones.size(); ++i) list[i] = int(i);
		m.add("skins", {{"name", "Rig"}, {"joints", list}, {"inverseBindMatrices", m.values(inverseBinds, FLOAT, "MAT4", 16)}});
		top.push_back(m.add("nodes", {{"name", "Body"}, {"mesh", 0}, {"skin", 0}}));
		m.add("scenes", {{"nodes", top}});
		m.doc["scene"] = 0;
		return m;
	}

	// One channel of a generated animation: the node, the property ("translation", "rotation",
	// "scale"), the key times and the values (3 or 4 floats a key, by the property).
	struct Track {
		int node = 0;
		std::string path;
		std::vector<float> times;
		std::vector<float> values;
		std::string interpolation = "LINEAR";
	};

	inline void animation(Model& m, const std::string& name, const std::vector<Track>& tracks) {
		json samplers = json::array(), channels = json::array();
		for (const auto& track : tracks) {
			const std::size_t width = track.path == "rotation" ? 4 : 3;
			const int input = m.floats(track.times, "SCALAR", 1);
			const int output = m.floats(track.values, width == 4 ? "VEC4" : "VEC3", width);
			channels.push_back({{"sampler", samplers.size()}, {"target", {{"node", track.node}, {"path", track.path}}}});
			samplers.push_back({{"input", input}, {"output", output}, {"interpolation", track.interpolation}});
		}
		m.add("animations", {{"name", name}, {"samplers", samplers}, {"channels", channels}});
	}

	// The animation test's arm: Root, Arm at (0, 1, 0) and Hand at (0, 1, 0) under Arm; "bend"
	// turns Arm about Z from 0 to 90 degrees and moves Hand from (0, 1, 0) to (0, 1.5, 0) in 1 s.
	inline Model arm() {
		Model m = rig({{"Root"}, {"Arm", 0, {0, 1, 0}}, {"Hand", 1, {0, 1, 0}}}, 2);
		const float s = 0.70710678f;
		animation(m, "bend", {{1, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, s, s}}, {2, "translation", {0, 1}, {0, 1, 0, 0, 1.5f, 0}}});
		return m;
	}

	// The swing: a square weighted to Hand under Root; "slide" moves Hand 0.5 along x in half a
	// second and holds it there.
	inline Model slide() {
		Model m = rig({{"Root"}, {"Hand", 0}}, 1);
		animation(m, "slide", {{1, "translation", {0, 0.5f, 2}, {0, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0}}});
		return m;
	}

	// The sample's swing, above the cubes: a small square that slides out to glTF x 0.5, rests,
	// slides back and rests, every 2.5 s.
	inline Model sampleSwing() {
		Model m = rig({{"Root"}, {"Hand", 0}}, 1, Square{{0, 0.6f, 0.5f}, 0.125f, {0.2f, 0.4f, 1.0f}});
		animation(m, "swing", {{1, "translation", {0, 0.5f, 1.25f, 1.75f, 2.5f}, {0, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0}}});
		return m;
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
