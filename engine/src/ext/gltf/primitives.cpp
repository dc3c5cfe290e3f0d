// glTF primitives: vertex attributes from their accessors, the mirror along X, bounds, ids and
// triangle indices, written wherever the caller keeps the primitive.
#include "meshlet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <zy/utils/io/log.h>

namespace {
	using namespace ext::gltf::detail;

	// The attribute's elements when the primitive has it; an unreadable one was reported.
	std::optional<Elements> attribute(const Import& in, const tinygltf::Primitive& primitive, const char* name, const std::string& where) {
		const auto found = primitive.attributes.find(name);
		if (found == primitive.attributes.end()) return std::nullopt;
		return elements(in, found->second, {where, name});
	}

	// Floats that lie as the run keeps them, N to an element back to back on both sides (as
	// exporters write positions, normals and texture coordinates into a mesh's own columns), are
	// copied whole; false for any other layout, which is read value by value.
	template <std::size_t N, typename T>
	bool copyPacked(const Elements& e, std::size_t count, const Run<T>& to) {
		static_assert(sizeof(T) == N * sizeof(float));
		if (e.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || e.components != N || e.stride != sizeof(T) || to.stride != sizeof(T) || !to.base) return false;
		count = std::min(count, e.count);
		if (count) std::memcpy(to.base, e.data, count * sizeof(T));
		return true;
	}

	template <typename V>
	void readAttributes(const Import& in, const tinygltf::Primitive& primitive, const PrimitiveSource& source, const VertexRuns<V>& to) {
		const std::size_t n = to.count;
		const auto& where = source.where;
		const auto& positions = source.positions;
		if (!copyPacked<3>(positions, n, to.position))
			forEachComponent<3>(positions, n, [&](std::size_t i, std::size_t c, auto v) { to.position[i][c] = toFloat(v, positions.normalized); });
		if (auto e = attribute(in, primitive, "TEXCOORD_0", where); e && !copyPacked<2>(*e, n, to.uv))
			forEachComponent<2>(*e, n, [&](std::size_t i, std::size_t c, auto v) { to.uv[i][c] = toFloat(v, e->normalized); });
		// Colours without alpha (and vertices without colours) are opaque white where nothing is read.
		auto colors = attribute(in, primitive, "COLOR_0", where);
		if (!colors || colors->components < 4 || colors->count < n)
			for (std::size_t i = 0; i < n; ++i) to.color[i] = {255, 255, 255, 255};
		if (colors) forEachComponent<4>(*colors, n, [&](std::size_t i, std::size_t c, auto v) { to.color[i][c] = toColor(v); });
		if (auto e = attribute(in, primitive, "NORMAL", where); e && !copyPacked<3>(*e, n, to.normal))
			forEachComponent<3>(*e, n, [&](std::size_t i, std::size_t c, auto v) { to.normal[i][c] = toFloat(v, e->normalized); });
		if constexpr (VertexRuns<V>::skinned) {
			if (auto e = attribute(in, primitive, "TANGENT", where))
				forEachComponent<3>(*e, n, [&](std::size_t i, std::size_t c, auto v) { to.tangent[i][c] = toFloat(v, e->normalized); });
			if (auto e = attribute(in, primitive, "JOINTS_0", where))
				forEachComponent<4>(*e, n, [&](std::size_t i, std::size_t c, auto v) { to.joints[i][c] = toJoint(v); });
			if (auto e = attribute(in, primitive, "WEIGHTS_0", where))
				forEachComponent<4>(*e, n, [&](std::size_t i, std::size_t c, auto v) { to.weights[i][c] = toFloat(v, e->normalized); });
		}
	}

	// Reads the index accessor into `indices`; false after an ERROR when an index names a vertex
	// the primitive does not have.
	bool readIndices(const PrimitiveSource& source, std::uint32_t* indices) {
		const auto& e = *source.indices;
		const std::size_t vertexCount = source.vertexCount();
		std::uint32_t largest = 0;
		if (e.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && e.stride == sizeof(std::uint32_t)) {
			// Already what the mesh keeps: copied whole, then looked over.
			if (e.count) std::memcpy(indices, e.data, e.count * sizeof(std::uint32_t));
			for (std::size_t i = 0; i < e.count; ++i) largest = std::max(largest, indices[i]);
		} else {
			forEachComponent<1>(e, e.count, [&](std::size_t i, std::size_t, auto v) {
				indices[i] = static_cast<std::uint32_t>(v);
				largest = std::max(largest, indices[i]);
			});
		}
		if (e.count == 0 || largest < vertexCount) return true;
		// Only a bad primitive pays for finding where its first bad index is.
		const auto* bad = std::find_if(indices, indices + e.count, [&](std::uint32_t index) { return index >= vertexCount; });
		ZY_LOG_ERROR("glTF: {}: index {} at position {} names no vertex of {}; the primitive is left out", source.where, *bad, bad - indices, vertexCount);
		return false;
	}
}

std::optional<ext::gltf::detail::PrimitiveSource> ext::gltf::detail::primitiveSource(const Import& in, std::size_t meshIndex, std::size_t primitiveIndex, const std::string& meshName) {
	const auto& primitive = in.model.meshes[meshIndex].primitives[primitiveIndex];
	PrimitiveSource source;
	source.index = primitiveIndex;
	source.where = fmt::format("mesh {} primitive {}", meshName, primitiveIndex);
	const auto& where = source.where;
	if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES) {
		// Points, lines and strips are valid glTF the engine does not draw: nothing is wrong.
		ZY_LOG_INFO("glTF: {} is drawn in mode {}, not as a triangle list; it is left out", where, primitive.mode);
		return std::nullopt;
	}
	if (!primitive.attributes.contains("POSITION")) {
		ZY_LOG_ERROR("glTF: {} has no POSITION attribute; it is left out", where);
		return std::nullopt;
	}
	auto positions = attribute(in, primitive, "POSITION", where);
	if (!positions) return std::nullopt;
	source.positions = *positions;
	if (primitive.indices >= 0) {
		source.indices = elements(in, primitive.indices, {where, "indices"}, true);
		if (!source.indices) return std::nullopt;
		const int type = source.indices->componentType;
		if (source.indices->components != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
			&& type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
			ZY_LOG_ERROR("glTF: {}: Unsupported component type {} with {} components for indices; the primitive is left out", where, type, source.indices->components);
			return std::nullopt;
		}
	}
	return source;
}

template <typename V>
bool ext::gltf::detail::fillPrimitive(const Import& in, std::size_t meshIndex, const PrimitiveSource& source, const VertexRuns<V>& vertices, std::uint32_t* indices, pod::Primitive& out) {
	const std::size_t primitiveIndex = source.index;
	const auto& primitive = in.model.meshes[meshIndex].primitives[primitiveIndex];
	// Indices first: a primitive they leave out has none of its vertices written, so that the
	// caller may read the next one into the same place.
	if (source.indices) {
		if (!readIndices(source, indices)) return false;
	} else {
		// Drawn indexed like every other primitive: its vertices in order.
		for (std::size_t i = 0; i < source.vertexCount(); ++i) indices[i] = static_cast<std::uint32_t>(i);
	}
	readAttributes(in, primitive, source, vertices);

	auto& instance = out.instance;
	const auto id = pod::Vector<std::uint16_t, 2>{static_cast<std::uint16_t>(primitiveIndex), static_cast<std::uint16_t>(meshIndex)};
	// Mirrored positions need new bounds; the accessor's own stand otherwise, when it has them.
	const auto& accessor = in.model.accessors[static_cast<std::size_t>(primitive.attributes.at("POSITION"))];
	const bool ownBounds = !in.settings.invert && accessor.minValues.size() >= 3 && accessor.maxValues.size() >= 3;
	if (ownBounds) {
		for (int c = 0; c < 3; ++c) {
			instance.bounds.min[c] = static_cast<float>(accessor.minValues[c]);
			instance.bounds.max[c] = static_cast<float>(accessor.maxValues[c]);
		}
	}
	// One pass over the vertices for the mirror, the ids and the bounds.
	auto bounds = instance.bounds;
	const bool invert = in.settings.invert;
	for (std::size_t i = 0; i < vertices.count; ++i) {
		auto& position = vertices.position[i];
		if (invert) {
			position.x = -position.x;
			vertices.normal[i].x = -vertices.normal[i].x;
			if constexpr (VertexRuns<V>::skinned) vertices.tangent[i].x = -vertices.tangent[i].x;
		}
		vertices.id[i] = id;
		if (!ownBounds) {
			bounds.min = zy::vector::min(bounds.min, position);
			bounds.max = zy::vector::max(bounds.max, position);
		}
	}
	instance.bounds = bounds;

	std::uint32_t material = std::numeric_limits<std::uint32_t>::max();
	if (primitive.material >= 0 && static_cast<std::size_t>(primitive.material) < in.model.materials.size())
		material = static_cast<std::uint32_t>(primitive.material);
	else if (primitive.material >= 0)
		ZY_LOG_ERROR("glTF: {} uses material {} of {}; it has none", source.where, primitive.material, in.model.materials.size());
	instance.materialID = material;
	instance.primitiveID = static_cast<std::uint32_t>(primitiveIndex);
	instance.meshID = static_cast<std::uint32_t>(meshIndex);
	instance.objectID = 0;
	auto& command = out.drawCommand;
	command.indices = static_cast<std::uint32_t>(source.indexCount());
	command.instances = 1;
	command.indexID = 0;
	command.vertexID = 0;
	command.instanceID = 0;
	command.vertices = static_cast<std::uint32_t>(source.vertexCount());
	return true;
}

template bool ext::gltf::detail::fillPrimitive(const Import&, std::size_t, const PrimitiveSource&, const VertexRuns<zy::graph::mesh::Base>&, std::uint32_t*, pod::Primitive&);
template bool ext::gltf::detail::fillPrimitive(const Import&, std::size_t, const PrimitiveSource&, const VertexRuns<zy::graph::mesh::Skinned>&, std::uint32_t*, pod::Primitive&);
