#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/graph_vertex.h>

// A skinned model from raw little-endian buffer dumps, without headers or padding:
//   index               4 bytes a record: one 32-bit vertex index;
//   position           40 bytes: position (3 float32), normal (3 float32), tangent (4 float32);
//   texture coordinate 20 bytes: colour (4 bytes RGBA), uv (2 float16), 12 unused bytes;
//   weight             32 bytes: weights (4 float32), joint indices (4 float32).
// The position file decides the vertex count; the other two hold one record per vertex.
namespace ext::creature {
	using Bytes = std::span<const std::uint8_t>;

	struct Model {
		zy::stl::vector<zy::graph::mesh::Skinned> vertices;
		zy::stl::vector<std::uint32_t> indices;
		// What did not fit: vertices past the end of the texture-coordinate and weight files
		// (their records read as zeros) and triangles left out for naming a vertex past the last.
		std::size_t missingTexcoords = 0;
		std::size_t missingWeights = 0;
		std::size_t droppedTriangles = 0;
	};

	inline constexpr std::size_t indexRecord = 4;
	inline constexpr std::size_t positionRecord = 40;
	inline constexpr std::size_t texcoordRecord = 20;
	inline constexpr std::size_t weightRecord = 32;

	// Bytes past the last whole record are ignored. A joint value is truncated toward zero and
	// held within 0..65535 (NaN gives 0).
	Model decode(Bytes index, Bytes position, Bytes texcoord, Bytes weight);
}
