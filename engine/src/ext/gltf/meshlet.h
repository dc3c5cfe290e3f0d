#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/grid.h>

#include "import.h"

namespace ext::gltf::detail {
	template <typename V>
	using Meshlet = zy::Meshlet_T<V, std::uint32_t>;

	// The meshlet of one glTF primitive: its vertices in format V (mirrored along X unless
	// "renderer"."invert" is false), its triangle indices (0, 1, 2, ... for a primitive without
	// an index accessor) and its primitive record. False, after a WARNING for a primitive that is
	// no triangle list or an ERROR for one without readable positions or indices, or with an
	// index that names no vertex: the primitive is left out.
	template <typename V>
	bool meshlet(const Import& in, std::size_t mesh, std::size_t primitive, const std::string& meshName, Meshlet<V>& out);

	extern template bool meshlet(const Import&, std::size_t, std::size_t, const std::string&, Meshlet<zy::graph::mesh::Base>&);
	extern template bool meshlet(const Import&, std::size_t, std::size_t, const std::string&, Meshlet<zy::graph::mesh::Skinned>&);
}
