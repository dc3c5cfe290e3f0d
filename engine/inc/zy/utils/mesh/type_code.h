/*
 * Maps C++ component types to the numeric type codes kept in attribute descriptors, at compile
 * time. Field descriptions and index binding write codes through typeCode, and Mesh::convert
 * compares against the same codes to select attributes.
 */
#pragma once

#include <cstdint>

#include <zy/ext/vulkan/attribute.h>
#include <zy/utils/mesh/float16.h>

namespace zy::mesh {
	// The element type code of a component type.
	template <typename T> struct TypeCode; // no code: not a vertex component type
	template <> struct TypeCode<std::int8_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::int8; };
	template <> struct TypeCode<std::uint8_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::uint8; };
	template <> struct TypeCode<std::int16_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::int16; };
	template <> struct TypeCode<std::uint16_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::uint16; };
	template <> struct TypeCode<std::int32_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::int32; };
	template <> struct TypeCode<std::uint32_t> { static constexpr std::uint64_t value = ext::vulkan::typeCode::uint32; };
	// Two bytes wide, like uint16_t and bfloat16; the distinct struct type, not the size, selects
	// this entry.
	template <> struct TypeCode<zy::float16> { static constexpr std::uint64_t value = ext::vulkan::typeCode::float16; };
	template <> struct TypeCode<float> { static constexpr std::uint64_t value = ext::vulkan::typeCode::float32; };
	template <> struct TypeCode<zy::bfloat16> { static constexpr std::uint64_t value = ext::vulkan::typeCode::bfloat16; };

	// T must match an entry exactly: const float or double reaches the undefined primary template
	// and fails to compile.
	template <typename T> inline constexpr std::uint64_t typeCode = TypeCode<T>::value;
}
