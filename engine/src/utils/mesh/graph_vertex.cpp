/*
 * Builds the attribute tables of six vertex layouts and blends two vertices of the same layout.
 * The row templates take the fields from the vertex type and the number formats from the caller,
 * so plain and skinned layouts share one list of base fields. The 32-bit float layouts are blended
 * field by field, while the 16-bit ones return one of the two inputs unchanged.
 */
#include <zy/utils/mesh/graph_vertex.h>

#include <zy/utils/mesh/describe.h>

namespace {
	// Only the formats of the three- and two-component fields vary; color and id have the same
	// format in every layout.
	template <typename V>
	zy::graph::mesh::Descriptors baseRows(VkFormat three, VkFormat two) {
		return {
			ZY_DESCRIBE_VERTEX_FIELD(V, position, three),
			ZY_DESCRIBE_VERTEX_FIELD(V, uv, two),
			ZY_DESCRIBE_VERTEX_FIELD(V, color, VK_FORMAT_R8G8B8A8_UNORM),
			ZY_DESCRIBE_VERTEX_FIELD(V, st, two),
			ZY_DESCRIBE_VERTEX_FIELD(V, normal, three),
			ZY_DESCRIBE_VERTEX_FIELD(V, tangent, three),
			ZY_DESCRIBE_VERTEX_FIELD(V, id, VK_FORMAT_R16G16_UINT),
		};
	}
	template <typename V>
	zy::graph::mesh::Descriptors skinnedRows(VkFormat three, VkFormat two, VkFormat weights) {
		// The skinning rows follow the base rows, so the first seven rows keep the same order in
		// both kinds of layout.
		auto rows = baseRows<V>(three, two);
		rows.push_back(ZY_DESCRIBE_VERTEX_FIELD(V, joints, VK_FORMAT_R16G16B16A16_UINT));
		rows.push_back(ZY_DESCRIBE_VERTEX_FIELD(V, weights, weights));
		return rows;
	}

	// Vertex attributes that are flags or indices are taken whole from one side.
	template <typename V> const V& nearer(const V& a, const V& b, float t) { return t < 0.5f ? a : b; }

	// Blending two unit vectors in a straight line shortens them: halfway between (1,0,0) and
	// (0,1,0) lies (0.5,0.5,0), about 0.71 long. Normal and tangent are therefore normalized
	// again.
	template <typename V> void blendBase(V& result, const V& a, const V& b, float t) {
		result.position = zy::vector::lerp(a.position, b.position, t);
		result.uv = zy::vector::lerp(a.uv, b.uv, t);
		result.st = zy::vector::lerp(a.st, b.st, t);
		result.normal = zy::vector::normalize(zy::vector::lerp(a.normal, b.normal, t));
		result.tangent = zy::vector::normalize(zy::vector::lerp(a.tangent, b.tangent, t));
		result.color = nearer(a, b, t).color;
		result.id = nearer(a, b, t).id;
	}
}

namespace zy::graph::mesh {
	const Descriptors Base::descriptor = baseRows<Base>(VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32_SFLOAT);
	const Descriptors Skinned::descriptor = skinnedRows<Skinned>(VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT);
	const Descriptors Base_16f::descriptor = baseRows<Base_16f>(VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16_SFLOAT);
	const Descriptors Skinned_16f::descriptor = skinnedRows<Skinned_16f>(VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16_SFLOAT);
	// UINT formats hand the shader the stored 16-bit integers as they are, without scaling them to
	// 0..1.
	const Descriptors Base_u16q::descriptor = baseRows<Base_u16q>(VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16_UINT);
	const Descriptors Skinned_u16q::descriptor = skinnedRows<Skinned_u16q>(VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT);

	Base Base::interpolate(const Base& a, const Base& b, float t) {
		Base result;
		blendBase(result, a, b, t);
		return result;
	}

	Skinned Skinned::interpolate(const Skinned& a, const Skinned& b, float t) {
		Skinned result;
		blendBase(result, a, b, t);
		// Joints are numbers, not amounts: averaging joints 2 and 8 would name joint 5, which
		// neither vertex may use.
		result.joints = nearer(a, b, t).joints;
		result.weights = zy::vector::lerp(a.weights, b.weights, t);
		return result;
	}

	// No blending for the 16-bit layouts: the result is a whole copy of a for t below 0.5 and of b
	// from 0.5 on.
	Base_16f Base_16f::interpolate(const Base_16f& a, const Base_16f& b, float t) { return nearer(a, b, t); }
	Skinned_16f Skinned_16f::interpolate(const Skinned_16f& a, const Skinned_16f& b, float t) { return nearer(a, b, t); }
	Base_u16q Base_u16q::interpolate(const Base_u16q& a, const Base_u16q& b, float t) { return nearer(a, b, t); }
	Skinned_u16q Skinned_u16q::interpolate(const Skinned_u16q& a, const Skinned_u16q& b, float t) { return nearer(a, b, t); }
}
