#pragma once

// glTF models made by the tests, written into temporary folders, and what the tests read back
// from an import.

#include <cstring>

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
