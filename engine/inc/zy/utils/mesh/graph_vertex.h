#pragma once

#include <cstdint>
#include <type_traits>

#include <zy/ext/vulkan/attribute.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/mesh/float16.h>

// Vertex formats of scene-graph meshes: Base, and Skinned with the joints and
// weights of skeletal animation; their binary16 forms (_16f) and their 16-bit
// unsigned integer forms (_u16q), whose skinning weights have three components.
// "uv" and "st" are two independent texture-coordinate pairs, "color" four 8-bit
// channels, "id" two 16-bit identifiers. Each record spells out its fields so that
// it stays a plain aggregate (brace-initialisable field by field).
namespace zy::graph::mesh {
	using Descriptors = zy::stl::vector<ext::vulkan::AttributeDescriptor>;

	struct Base {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<float, 2> st;
		pod::Vector<float, 3> normal;
		pod::Vector<float, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;

		static const Descriptors descriptor;
		// Blends positions and texture coordinates, re-normalises the blended normal
		// and tangent; color and id come whole from a (t < 0.5) or b. t is clamped to [0, 1].
		static Base interpolate(const Base& a, const Base& b, float t);
	};

	struct Skinned {
		pod::Vector<float, 3> position;
		pod::Vector<float, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<float, 2> st;
		pod::Vector<float, 3> normal;
		pod::Vector<float, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;
		pod::Vector<std::uint16_t, 4> joints;
		pod::Vector<float, 4> weights;

		static const Descriptors descriptor;
		// As Base; joints come whole like the color, weights blend (not renormalised).
		static Skinned interpolate(const Skinned& a, const Skinned& b, float t);
	};

	struct Base_16f {
		pod::Vector<zy::float16, 3> position;
		pod::Vector<zy::float16, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<zy::float16, 2> st;
		pod::Vector<zy::float16, 3> normal;
		pod::Vector<zy::float16, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;

		static const Descriptors descriptor;
		// The compact forms do not blend: a copy of a when t < 0.5, else of b.
		static Base_16f interpolate(const Base_16f& a, const Base_16f& b, float t);
	};

	struct Skinned_16f {
		pod::Vector<zy::float16, 3> position;
		pod::Vector<zy::float16, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<zy::float16, 2> st;
		pod::Vector<zy::float16, 3> normal;
		pod::Vector<zy::float16, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;
		pod::Vector<std::uint16_t, 4> joints;
		pod::Vector<zy::float16, 3> weights;

		static const Descriptors descriptor;
		static Skinned_16f interpolate(const Skinned_16f& a, const Skinned_16f& b, float t);
	};

	struct Base_u16q {
		pod::Vector<std::uint16_t, 3> position;
		pod::Vector<std::uint16_t, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<std::uint16_t, 2> st;
		pod::Vector<std::uint16_t, 3> normal;
		pod::Vector<std::uint16_t, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;

		static const Descriptors descriptor;
		static Base_u16q interpolate(const Base_u16q& a, const Base_u16q& b, float t);
	};

	struct Skinned_u16q {
		pod::Vector<std::uint16_t, 3> position;
		pod::Vector<std::uint16_t, 2> uv;
		pod::Vector<std::uint8_t, 4> color;
		pod::Vector<std::uint16_t, 2> st;
		pod::Vector<std::uint16_t, 3> normal;
		pod::Vector<std::uint16_t, 3> tangent;
		pod::Vector<std::uint16_t, 2> id;
		pod::Vector<std::uint16_t, 4> joints;
		pod::Vector<std::uint16_t, 3> weights;

		static const Descriptors descriptor;
		static Skinned_u16q interpolate(const Skinned_u16q& a, const Skinned_u16q& b, float t);
	};

	// The GPU reads these records as they are.
	static_assert(sizeof(Base) == 60);
	static_assert(sizeof(Skinned) == 84);
	static_assert(sizeof(Base_16f) == 34);
	static_assert(sizeof(Skinned_16f) == 48);
	static_assert(sizeof(Base_u16q) == 34);
	static_assert(sizeof(Skinned_u16q) == 48);
	static_assert(std::is_standard_layout_v<Skinned> && std::is_trivially_copyable_v<Skinned>);
}
