#pragma once

#include <bit>
#include <cstdint>

// Float <-> IEEE binary16 bit patterns by integer bit manipulation: no tables and
// no floating-point arithmetic. Half subnormals are flushed to signed zero both ways.
namespace zy::quant {
	inline std::uint16_t quantize_f32u16(float value) {
		const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
		const std::uint32_t sign = (bits >> 16) & 0x8000u;
		const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
		// Below the smallest normal half: signed zero.
		if (magnitude <= 0x387FFFFFu) return static_cast<std::uint16_t>(sign);
		// 65536 or more, infinity or NaN.
		if (magnitude > 0x477FFFFFu) return static_cast<std::uint16_t>(sign | (magnitude > 0x7F800000u ? 0x7E00u : 0x7C00u));
		// Times 8 lines the mantissa up with the half's (bits 16-25); adding 0x40000000
		// modulo 2^32 subtracts 112 << 26, rebiasing the exponent from 127 to 15; 0x8000 is
		// half a unit of the last kept bit: round to nearest, ties away from zero, a
		// mantissa carry moving into the exponent.
		return static_cast<std::uint16_t>(sign | ((magnitude * 8u + 0x40008000u) >> 16));
	}

	inline float dequantize_u16f32(std::uint16_t half) {
		const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
		if ((half & 0x7C00u) == 0) return std::bit_cast<float>(sign);
		const std::uint32_t magnitude = half & 0x7FFFu;
		std::uint32_t bits = (magnitude + 0x1C000u) << 13;
		// Infinity and NaN: exponent all ones, the NaN payload kept.
		if (magnitude >= 0x7C00u) bits += 0x38000000u;
		return std::bit_cast<float>(bits | sign);
	}
}

namespace zy::math {
	// The half-precision bit pattern of the float, as the JSON encoders write it.
	inline std::uint16_t quantizeShort(float value) { return zy::quant::quantize_f32u16(value); }
	// The 16-bit integer by value (65535 -> 65535.0); not a half-precision decode.
	inline float unquantize(std::uint16_t value) { return static_cast<float>(value); }
}
