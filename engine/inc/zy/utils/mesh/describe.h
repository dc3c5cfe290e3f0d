#pragma once

#include <cstddef>
#include <cstdint>

#include <zy/ext/vulkan/attribute.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/mesh/type_code.h>

namespace zy::mesh {
	// Component type and count of a vertex field: a pod::Vector or a single value.
	template <typename F> struct FieldShape {
		using component_t = F;
		static constexpr std::uint64_t components = 1;
	};
	template <typename T, std::size_t N> struct FieldShape<pod::Vector<T, N>> {
		using component_t = T;
		static constexpr std::uint64_t components = N;
	};

	// The descriptor of one field of a vertex record, taken from the field itself.
	template <typename F>
	ext::vulkan::AttributeDescriptor describe(const char* name, std::uint64_t offset, VkFormat format) {
		return {offset, sizeof(F), format, name, typeCode<typename FieldShape<F>::component_t>, FieldShape<F>::components};
	}
}

// Describes the field `field` of the record type `V` under the field's own name.
#define ZY_DESCRIBE_VERTEX_FIELD(V, field, format) \
	::zy::mesh::describe<decltype(V::field)>(#field, offsetof(V, field), format)
