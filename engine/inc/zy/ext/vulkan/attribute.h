#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan_core.h>

namespace ext::vulkan {
	// One named field of a vertex, index, instance or draw-command element.
	struct AttributeDescriptor {
		std::uint64_t offset = 0;     // byte offset inside one interleaved record
		std::uint64_t size = 0;       // bytes of one element (components x component width)
		VkFormat format = VK_FORMAT_UNDEFINED;
		std::string name;
		std::uint64_t type = 0;       // element type code, see ext::vulkan::typeCode
		std::uint64_t components = 0;

		bool operator==(const AttributeDescriptor&) const = default;
	};

	// Element type codes of AttributeDescriptor::type. Graph files store them, so the numbers are fixed.
	namespace typeCode {
		inline constexpr std::uint64_t none = 0; // raw records (draw commands, very large index lists)
		inline constexpr std::uint64_t int8 = 1;
		inline constexpr std::uint64_t uint8 = 2;
		inline constexpr std::uint64_t int16 = 3;
		inline constexpr std::uint64_t uint16 = 4;
		inline constexpr std::uint64_t int32 = 5;
		inline constexpr std::uint64_t uint32 = 6;
		inline constexpr std::uint64_t float16 = 7;
		inline constexpr std::uint64_t float32 = 8;
		inline constexpr std::uint64_t bfloat16 = 11;

		// Bytes of one component, 0 for none and unknown codes.
		constexpr std::uint64_t width(std::uint64_t code) {
			switch (code) {
				case int8: case uint8: return 1;
				case int16: case uint16: case float16: case bfloat16: return 2;
				case int32: case uint32: case float32: return 4;
				default: return 0;
			}
		}
	}
}
