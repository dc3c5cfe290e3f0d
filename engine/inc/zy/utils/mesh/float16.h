#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// 16-bit floating-point storage types for vertex data. They only store and
// convert; arithmetic happens in float after the (exact) widening.
namespace zy {
	// IEEE 754 binary16: sign bit 15, exponent bits 14-10 (bias 15), mantissa bits 9-0.
	struct float16 {
		std::uint16_t bits = 0;

		constexpr float16() = default;
		// Narrowing rounds, so it is never implicit.
		constexpr explicit float16(float value) : bits(encode(value)) {}
		constexpr operator float() const { return decode(bits); }

		static constexpr float16 fromBits(std::uint16_t bits) { float16 h; h.bits = bits; return h; }

		// Round to nearest, ties to even; subnormal results stay subnormal, too large
		// magnitudes become infinity, NaN stays NaN (made quiet, top payload bits kept).
		static constexpr std::uint16_t encode(float value) {
			const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
			const std::uint16_t sign = static_cast<std::uint16_t>((b >> 16) & 0x8000u);
			const std::uint32_t a = b & 0x7FFFFFFFu;
			if (a >= 0x7F800000u) {
				if (a == 0x7F800000u) return sign | 0x7C00u;
				return static_cast<std::uint16_t>(sign | 0x7E00u | ((a >> 13) & 0x3FFu));
			}
			if (a >= 0x477FF000u) return sign | 0x7C00u; // 65520 and above round to infinity
			if (a < 0x38800000u) {
				// Below 2^-14: a binary16 subnormal in units of 2^-24, or zero.
				if (a < 0x33000000u) return sign; // below 2^-25: rounds to zero
				const std::uint32_t exponent = a >> 23;
				const std::uint32_t mantissa = (a & 0x7FFFFFu) | 0x800000u;
				const std::uint32_t shift = 126u - exponent; // 14..24
				std::uint32_t result = mantissa >> shift;
				const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
				const std::uint32_t half = 1u << (shift - 1u);
				if (rest > half || (rest == half && (result & 1u))) ++result; // may carry into the smallest normal
				return static_cast<std::uint16_t>(sign | result);
			}
			std::uint32_t result = (a - 0x38000000u) >> 13; // rebias the exponent from 127 to 15
			const std::uint32_t rest = a & 0x1FFFu;
			if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result; // a carry moves into the exponent
			return static_cast<std::uint16_t>(sign | result);
		}

		// Exact: every binary16 value, subnormals included, is a binary32 value.
		// A NaN comes back quiet with its payload, as the conversion instructions give it.
		static constexpr float decode(std::uint16_t h) {
			const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
			const std::uint32_t exponent = (h >> 10) & 0x1Fu;
			std::uint32_t mantissa = h & 0x3FFu;
			if (exponent == 0x1Fu) return std::bit_cast<float>(sign | (mantissa ? 0x7FC00000u : 0x7F800000u) | (mantissa << 13));
			if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
			if (mantissa == 0) return std::bit_cast<float>(sign);
			std::uint32_t e = 113u; // normalise the subnormal
			while (!(mantissa & 0x400u)) { mantissa <<= 1; --e; }
			return std::bit_cast<float>(sign | (e << 23) | ((mantissa & 0x3FFu) << 13));
		}

		// Bulk forms with the same results; they use the processor's conversion
		// instructions when it has them. Source and target must not overlap, except that
		// encode may narrow in place (target at the source's first byte).
		static void encode(const float* source, float16* target, std::size_t count);
		static void decode(const float16* source, float* target, std::size_t count);
		// Whether the bulk forms run on the processor's conversion instructions.
		static bool hardware();
	};

	// bfloat16: the upper 16 bits of a binary32.
	struct bfloat16 {
		std::uint16_t bits = 0;

		constexpr bfloat16() = default;
		constexpr explicit bfloat16(float value) : bits(encode(value)) {}
		constexpr operator float() const { return decode(bits); }

		static constexpr bfloat16 fromBits(std::uint16_t bits) { bfloat16 h; h.bits = bits; return h; }

		// Round to nearest, ties to even (finite values past the largest round to
		// infinity); NaN stays NaN (made quiet).
		static constexpr std::uint16_t encode(float value) {
			const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
			if ((b & 0x7FFFFFFFu) > 0x7F800000u) return static_cast<std::uint16_t>((b >> 16) | 0x0040u);
			return static_cast<std::uint16_t>((b + 0x7FFFu + ((b >> 16) & 1u)) >> 16);
		}
		static constexpr float decode(std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); }
	};

	static_assert(sizeof(float16) == 2 && alignof(float16) == 2);
	static_assert(sizeof(bfloat16) == 2 && alignof(bfloat16) == 2);
}
