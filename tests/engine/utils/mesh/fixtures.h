/*
 * Shared helpers for the mesh tests: a small vertex format, builders that turn vertices and
 * indices into a mesh in either layout, readers that copy elements back out, and a capture of
 * standard output. The readers follow the derived pointer and stride of an attribute, so the
 * builders finish with updateDescriptor(), and a test that changes a mesh by hand must do the same
 * before reading.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zy/utils/mesh/mesh.h>

namespace meshtest {
	// A small vertex format of three attributes (24-byte records).
	struct Vertex {
		float position[3];
		float uv[2];
		std::uint8_t color[4];

		static const std::vector<ext::vulkan::AttributeDescriptor> descriptor;
	};
	static_assert(sizeof(Vertex) == 24);
	inline const std::vector<ext::vulkan::AttributeDescriptor> Vertex::descriptor = {
		{0, 12, VK_FORMAT_R32G32B32_SFLOAT, "position", 8, 3},
		{12, 8, VK_FORMAT_R32G32_SFLOAT, "uv", 8, 2},
		{20, 4, VK_FORMAT_R8G8B8A8_UNORM, "color", 2, 4},
	};

	// Vertex 2 gets position (2, 2.5, -2), uv (0.25, 0.75) and first color byte 2. Keep i below
	// 256, as that byte cannot hold more.
	inline Vertex vertex(float i) {
		return {{i, i + 0.5f, -i}, {i / 8, 1 - i / 8}, {std::uint8_t(i), 2, 3, 255}};
	}
	inline std::vector<Vertex> vertices(std::size_t count) {
		std::vector<Vertex> result;
		for (std::size_t i = 0; i < count; ++i) result.push_back(vertex(float(i)));
		return result;
	}

	// A mesh of the given vertices and 32-bit indices in the chosen layout.
	inline zy::Mesh build(const std::vector<Vertex>& data, const std::vector<std::uint32_t>& indices, bool interleave) {
		zy::Mesh mesh;
		mesh.bind<Vertex, std::uint32_t>(interleave);
		mesh.insertVertices(data);
		mesh.insertIndices(indices);
		mesh.updateDescriptor();
		return mesh;
	}

	// Element e of the named vertex attribute, read through the derived fields.
	template <typename T>
	T read(const zy::Mesh&, const zy::Mesh::Input& input, std::size_t attribute, std::size_t e) {
		const auto& a = input.attributes.at(attribute);
		T value;
		// Copying bytes avoids any demand on alignment or type. The caller keeps e below the
		// element count.
		std::memcpy(&value, static_cast<const std::uint8_t*>(a.pointer) + e * a.stride, sizeof(T));
		return value;
	}

	// Only for meshes with 32-bit indices, since it reads four bytes per element.
	inline std::vector<std::uint32_t> indices32(const zy::Mesh& mesh) {
		std::vector<std::uint32_t> result(mesh.index.count);
		for (std::size_t i = 0; i < result.size(); ++i) result[i] = read<std::uint32_t>(mesh, mesh.index, 0, i);
		return result;
	}

	inline std::vector<pod::DrawCommand> commands(const zy::Mesh& mesh) {
		std::vector<pod::DrawCommand> result(mesh.indirect.count);
		for (std::size_t i = 0; i < result.size(); ++i) result[i] = read<pod::DrawCommand>(mesh, mesh.indirect, 0, i);
		return result;
	}

	inline void setCommands(zy::Mesh& mesh, const std::vector<pod::DrawCommand>& list) {
		// The old commands go first and the count returns to zero, so the list replaces them
		// instead of adding to them.
		mesh._destroy(mesh.indirect);
		mesh.indirect.count = 0;
		mesh._bindI(mesh.indirect, sizeof(pod::DrawCommand), 0, 1);
		mesh._bind(mesh.isInterleaved());
		mesh._insertIs(mesh.indirect, list.data(), list.size(), 0);
		mesh.updateDescriptor();
	}

	// Standard output (where log lines go) while f runs.
	template <typename F> std::string output(F&& f) {
		// GoogleTest allows one stdout capture at a time, so calls to output must not be nested.
		testing::internal::CaptureStdout();
		f();
		return testing::internal::GetCapturedStdout();
	}
}
