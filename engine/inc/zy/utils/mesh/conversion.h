/*
 * Turns packed arrays of vertex component values from one number type into another and reports
 * which Vulkan format describes the result. The type pair picks a specialisation at compile time;
 * its run rewrites the bytes, and its format maps a component count to a VkFormat through the
 * shared tables. Some pairs hand the whole array to a bulk codec, while the others go through one
 * loop with a rule per value. No state is kept, so run and format can be called in either order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <vulkan/vulkan_core.h>

#include <zy/utils/math/quant.h>
#include <zy/utils/mesh/float16.h>

// Value rules of zy::Mesh::convert<From, To>: each pair converts packed
// component arrays and names the Vulkan format for 1 to 4 components
// (VK_FORMAT_UNDEFINED keeps the attribute's format).
namespace zy::mesh {
	// Left without a definition, so asking for an unsupported pair fails to compile instead of
	// converting wrongly at run time.
	template <typename From, typename To> struct Conversion; // only the pairs below exist

	namespace formats {
		// Counts outside 1 to 4, zero included, give VK_FORMAT_UNDEFINED, which callers must read
		// as "leave the format alone", not as a format to bind.
		constexpr VkFormat pick(std::uint64_t components, VkFormat one, VkFormat two, VkFormat three, VkFormat four) {
			switch (components) {
				case 1: return one;
				case 2: return two;
				case 3: return three;
				case 4: return four;
				default: return VK_FORMAT_UNDEFINED;
			}
		}
		constexpr VkFormat float32(std::uint64_t components) {
			return pick(components, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT);
		}
		constexpr VkFormat float16(std::uint64_t components) {
			return pick(components, VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT);
		}
		constexpr VkFormat uint16(std::uint64_t components) {
			return pick(components, VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16A16_UINT);
		}
	}

	// Converts count packed values one by one (byte buffers carry no alignment or type).
	template <typename From, typename To, typename Rule>
	void convertEach(const std::uint8_t* source, std::uint8_t* target, std::size_t count, Rule rule) {
		// count is in single values, not bytes or vertices: 10 vertices of 3 components make 30.
		// Source and target advance by their own sizes, so from float to 16 bits value 3 is read
		// at byte 12 and written at byte 6. A widening pair needs separate buffers, since writing
		// value 0 over bytes 0 to 3 would destroy value 1 at bytes 2 and 3.
		for (std::size_t i = 0; i < count; ++i) {
			From value;
			std::memcpy(&value, source + i * sizeof(From), sizeof(From));
			const To result = rule(value);
			std::memcpy(target + i * sizeof(To), &result, sizeof(To));
		}
	}

	template <> struct Conversion<zy::float16, float> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			zy::float16::decode(reinterpret_cast<const zy::float16*>(source), reinterpret_cast<float*>(target), count);
		}
		static VkFormat format(std::uint64_t components) { return formats::float32(components); }
	};

	template <> struct Conversion<float, zy::float16> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			zy::float16::encode(reinterpret_cast<const float*>(source), reinterpret_cast<zy::float16*>(target), count);
		}
		static VkFormat format(std::uint64_t components) { return formats::float16(components); }
	};

	template <> struct Conversion<zy::bfloat16, float> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			convertEach<std::uint16_t, float>(source, target, count, [](std::uint16_t bits) { return zy::bfloat16::decode(bits); });
		}
		static VkFormat format(std::uint64_t components) { return formats::float32(components); }
	};

	template <> struct Conversion<float, zy::bfloat16> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			convertEach<float, std::uint16_t>(source, target, count, [](float value) { return zy::bfloat16::encode(value); });
		}
		static VkFormat format(std::uint64_t) { return VK_FORMAT_UNDEFINED; } // keeps the 32-bit format
	};

	// The 16-bit unsigned form holds binary16 bit patterns made by the engine's fast
	// quantiser: half subnormals flush to zero, halves round away from zero.
	template <> struct Conversion<float, std::uint16_t> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			convertEach<float, std::uint16_t>(source, target, count, [](float value) { return zy::quant::quantize_f32u16(value); });
		}
		// An integer format delivers the bit pattern unconverted: 1.0 is 0x3C00 in binary16 and
		// reaches the shader as 15360, so the shader has to decode it itself.
		static VkFormat format(std::uint64_t components) { return formats::uint16(components); }
	};

	template <> struct Conversion<std::uint16_t, float> {
		static void run(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
			// Precision lost when quantising is not restored here: a value flushed to zero stays
			// zero.
			convertEach<std::uint16_t, float>(source, target, count, [](std::uint16_t bits) { return zy::quant::dequantize_u16f32(bits); });
		}
		static VkFormat format(std::uint64_t components) { return formats::float32(components); }
	};
}
