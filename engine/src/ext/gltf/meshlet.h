#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/grid.h>

#include "accessor.h"
#include "import.h"

namespace ext::gltf::detail {
	template <typename V>
	using Meshlet = zy::Meshlet_T<V, std::uint32_t>;

	// Values `stride` bytes apart: one field of whole vertex records, or a column of its own.
	template <typename T>
	struct Run {
		std::uint8_t* base = nullptr;
		std::size_t stride = 0;
		T& operator[](std::size_t i) const { return *reinterpret_cast<T*>(base + i * stride); }
	};

	// Where the vertices of one primitive are written in format V, field by field: into a
	// meshlet's records, or straight into the columns of a mesh's separate vertex buffers, so
	// that a mesh stored whole needs no records in between. Base leaves joints and weights null.
	template <typename V>
	struct VertexRuns {
		static constexpr bool skinned = std::is_same_v<V, zy::graph::mesh::Skinned>;
		std::size_t count = 0;
		Run<pod::Vector<float, 3>> position, normal, tangent;
		Run<pod::Vector<float, 2>> uv;
		Run<pod::Vector<std::uint8_t, 4>> color;
		Run<pod::Vector<std::uint16_t, 2>> id;
		Run<pod::Vector<std::uint16_t, 4>> joints;
		Run<pod::Vector<float, 4>> weights;

		// `place(offset)` gives the run of the field at that byte offset inside V.
		template <typename Place>
		static VertexRuns over(std::size_t count, Place&& place) {
			VertexRuns runs;
			runs.count = count;
			runs.position = place.template operator()<pod::Vector<float, 3>>(offsetof(V, position));
			runs.normal = place.template operator()<pod::Vector<float, 3>>(offsetof(V, normal));
			runs.tangent = place.template operator()<pod::Vector<float, 3>>(offsetof(V, tangent));
			runs.uv = place.template operator()<pod::Vector<float, 2>>(offsetof(V, uv));
			runs.color = place.template operator()<pod::Vector<std::uint8_t, 4>>(offsetof(V, color));
			runs.id = place.template operator()<pod::Vector<std::uint16_t, 2>>(offsetof(V, id));
			if constexpr (skinned) {
				runs.joints = place.template operator()<pod::Vector<std::uint16_t, 4>>(offsetof(V, joints));
				runs.weights = place.template operator()<pod::Vector<float, 4>>(offsetof(V, weights));
			}
			return runs;
		}
	};

	// The runs over a meshlet's vertex records.
	template <typename V>
	VertexRuns<V> recordRuns(zy::stl::vector<V>& vertices) {
		auto* bytes = reinterpret_cast<std::uint8_t*>(vertices.data());
		return VertexRuns<V>::over(vertices.size(), [&]<typename T>(std::size_t offset) { return Run<T>{bytes + offset, sizeof(V)}; });
	}

	// A primitive whose positions and indices were found readable, before anything is read.
	struct PrimitiveSource {
		std::size_t index = 0;              // in its mesh
		std::string where;                  // "mesh M primitive P", for reports
		Elements positions;
		std::optional<Elements> indices;    // none: its vertices in order
		std::size_t vertexCount() const { return positions.count; }
		std::size_t indexCount() const { return indices ? indices->count : positions.count; }
	};

	// The source of a primitive, or nothing after a WARNING for a primitive that is no triangle
	// list or an ERROR for one without readable positions or indices: it is left out.
	std::optional<PrimitiveSource> primitiveSource(const Import& in, std::size_t mesh, std::size_t primitive, const std::string& meshName);

	// Writes the primitive's vertices (mirrored along X unless "renderer"."invert" is false) into
	// `vertices`, which holds vertexCount() zeroed vertices, and its triangle indices (0, 1, 2,
	// ... without an index accessor) into `indices`, which holds indexCount(); fills its
	// primitive record. False after an ERROR when an index names no vertex: the primitive is
	// left out, and none of its vertices has been written.
	template <typename V>
	bool fillPrimitive(const Import& in, std::size_t mesh, const PrimitiveSource& source, const VertexRuns<V>& vertices, std::uint32_t* indices, pod::Primitive& out);

	extern template bool fillPrimitive(const Import&, std::size_t, const PrimitiveSource&, const VertexRuns<zy::graph::mesh::Base>&, std::uint32_t*, pod::Primitive&);
	extern template bool fillPrimitive(const Import&, std::size_t, const PrimitiveSource&, const VertexRuns<zy::graph::mesh::Skinned>&, std::uint32_t*, pod::Primitive&);
}
