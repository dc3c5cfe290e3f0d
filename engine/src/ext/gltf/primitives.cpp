// glTF primitives into meshlets: vertex attributes from their accessors, the mirror along X,
// bounds, ids and triangle indices.
#include "meshlet.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <zy/utils/io/log.h>

#include "accessor.h"

namespace {
	using namespace ext::gltf::detail;

	template <typename V>
	constexpr bool skinnedFormat = std::is_same_v<V, zy::graph::mesh::Skinned>;

	// The attribute's elements when the primitive has it; an unreadable one was reported.
	std::optional<Elements> attribute(const Import& in, const tinygltf::Primitive& primitive, const char* name, const std::string& where) {
		const auto found = primitive.attributes.find(name);
		if (found == primitive.attributes.end()) return std::nullopt;
		return elements(in.model, found->second, {where, name});
	}

	template <typename V>
	void readAttributes(const Import& in, const tinygltf::Primitive& primitive, const std::string& where, const Elements& positions, zy::stl::vector<V>& vertices) {
		const std::size_t n = vertices.size();
		forEachComponent(positions, n, 3, [&](std::size_t i, std::size_t c, auto v) { vertices[i].position[c] = toFloat(v, positions.normalized); });
		if (auto e = attribute(in, primitive, "TEXCOORD_0", where))
			forEachComponent(*e, n, 2, [&](std::size_t i, std::size_t c, auto v) { vertices[i].uv[c] = toFloat(v, e->normalized); });
		if (auto e = attribute(in, primitive, "COLOR_0", where))
			forEachComponent(*e, n, 4, [&](std::size_t i, std::size_t c, auto v) { vertices[i].color[c] = toColor(v); });
		if (auto e = attribute(in, primitive, "NORMAL", where))
			forEachComponent(*e, n, 3, [&](std::size_t i, std::size_t c, auto v) { vertices[i].normal[c] = toFloat(v, e->normalized); });
		if constexpr (skinnedFormat<V>) {
			if (auto e = attribute(in, primitive, "TANGENT", where))
				forEachComponent(*e, n, 3, [&](std::size_t i, std::size_t c, auto v) { vertices[i].tangent[c] = toFloat(v, e->normalized); });
			if (auto e = attribute(in, primitive, "JOINTS_0", where))
				forEachComponent(*e, n, 4, [&](std::size_t i, std::size_t c, auto v) { vertices[i].joints[c] = toJoint(v); });
			if (auto e = attribute(in, primitive, "WEIGHTS_0", where))
				forEachComponent(*e, n, 4, [&](std::size_t i, std::size_t c, auto v) { vertices[i].weights[c] = toFloat(v, e->normalized); });
		}
	}

	// Reads the index accessor into `indices`; false after an ERROR when it cannot be read or
	// names a vertex the primitive does not have.
	bool readIndices(const Import& in, int accessor, std::size_t vertexCount, const std::string& where, zy::stl::vector<std::uint32_t>& indices) {
		auto e = elements(in.model, accessor, {where, "indices"}, true);
		if (!e) return false;
		const int type = e->componentType;
		if (e->components != 1 || (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
			&& type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)) {
			ZY_LOG_ERROR("glTF: {}: Unsupported component type {} with {} components for indices; the primitive is left out", where, type, e->components);
			return false;
		}
		indices.resize(e->count);
		std::uint32_t largest = 0;
		forEachComponent(*e, e->count, 1, [&](std::size_t i, std::size_t, auto v) {
			indices[i] = static_cast<std::uint32_t>(v);
			largest = std::max(largest, indices[i]);
		});
		if (indices.empty() || largest < vertexCount) return true;
		// Only a bad primitive pays for finding where its first bad index is.
		const auto bad = std::find_if(indices.begin(), indices.end(), [&](std::uint32_t index) { return index >= vertexCount; });
		ZY_LOG_ERROR("glTF: {}: index {} at position {} names no vertex of {}; the primitive is left out", where, *bad, bad - indices.begin(), vertexCount);
		return false;
	}
}

template <typename V>
bool ext::gltf::detail::meshlet(const Import& in, std::size_t meshIndex, std::size_t primitiveIndex, const std::string& meshName, Meshlet<V>& out) {
	const auto& primitive = in.model.meshes[meshIndex].primitives[primitiveIndex];
	const std::string where = fmt::format("mesh {} primitive {}", meshName, primitiveIndex);
	if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES) {
		ZY_LOG_WARNING("glTF: {} is drawn in mode {}, not as a triangle list; it is left out", where, primitive.mode);
		return false;
	}
	if (!primitive.attributes.contains("POSITION")) {
		ZY_LOG_ERROR("glTF: {} has no POSITION attribute; it is left out", where);
		return false;
	}
	const auto positions = attribute(in, primitive, "POSITION", where);
	if (!positions) return false;

	V blank{};
	blank.color = {255, 255, 255, 255};
	out.vertices.assign(positions->count, blank);
	readAttributes(in, primitive, where, *positions, out.vertices);

	auto& instance = out.primitive.instance;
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
	for (auto& vertex : out.vertices) {
		if (in.settings.invert) {
			vertex.position.x = -vertex.position.x;
			vertex.normal.x = -vertex.normal.x;
			if constexpr (skinnedFormat<V>) vertex.tangent.x = -vertex.tangent.x;
		}
		vertex.id = id;
		if (!ownBounds) {
			bounds.min = zy::vector::min(bounds.min, vertex.position);
			bounds.max = zy::vector::max(bounds.max, vertex.position);
		}
	}
	instance.bounds = bounds;

	if (primitive.indices >= 0) {
		if (!readIndices(in, primitive.indices, out.vertices.size(), where, out.indices)) return false;
	} else {
		// Drawn indexed like every other meshlet: its vertices in order.
		out.indices.resize(out.vertices.size());
		for (std::size_t i = 0; i < out.indices.size(); ++i) out.indices[i] = static_cast<std::uint32_t>(i);
	}

	std::uint32_t material = std::numeric_limits<std::uint32_t>::max();
	if (primitive.material >= 0 && static_cast<std::size_t>(primitive.material) < in.model.materials.size())
		material = static_cast<std::uint32_t>(primitive.material);
	else if (primitive.material >= 0)
		ZY_LOG_ERROR("glTF: {} uses material {} of {}; it has none", where, primitive.material, in.model.materials.size());
	instance.materialID = material;
	instance.primitiveID = static_cast<std::uint32_t>(primitiveIndex);
	instance.meshID = static_cast<std::uint32_t>(meshIndex);
	instance.objectID = 0;
	auto& command = out.primitive.drawCommand;
	command.indices = static_cast<std::uint32_t>(out.indices.size());
	command.instances = 1;
	command.indexID = 0;
	command.vertexID = 0;
	command.instanceID = 0;
	command.vertices = static_cast<std::uint32_t>(out.vertices.size());
	return true;
}

template bool ext::gltf::detail::meshlet(const Import&, std::size_t, std::size_t, const std::string&, Meshlet<zy::graph::mesh::Base>&);
template bool ext::gltf::detail::meshlet(const Import&, std::size_t, std::size_t, const std::string&, Meshlet<zy::graph::mesh::Skinned>&);
