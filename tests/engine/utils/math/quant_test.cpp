/*
 * Checks the conversion between 32-bit floats and 16-bit halves over all 65536 patterns, against a
 * decoder written here with plain arithmetic. Results are compared as bits, since a comparison by
 * value would miss the sign of zero and could not match NaN. Short tables then spell out the
 * important limits.
 */
#include <zy/utils/math/quant.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {
	// Independent reference: the value a binary16 pattern stands for, computed with
	// plain arithmetic; subnormal halves flush to signed zero as the engine's do.
	float referenceHalf(std::uint16_t h) {
		// Bit 15 is the sign, bits 10 to 14 the exponent with a bias of 15, and bits 0 to 9 the
		// mantissa. 0x7BFF has exponent 30 and mantissa 1023, so it is (1 + 1023/1024) * 2^15 =
		// 65504.
		const bool negative = h & 0x8000u;
		const int exponent = (h >> 10) & 0x1F;
		const int mantissa = h & 0x3FF;
		float value;
		if (exponent == 0) value = 0.0f;
		else if (exponent == 31) value = mantissa ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
		else value = std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
		// Negating 0.0f gives -0.0f, so the sign of a flushed value is kept.
		return negative ? -value : value;
	}

	std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
}

TEST(Quantization, EveryHalfPatternAgainstReference) {
	for (std::uint32_t pattern = 0; pattern <= 0xFFFF; ++pattern) {
		const auto h = static_cast<std::uint16_t>(pattern);
		SCOPED_TRACE(pattern);
		const float reference = referenceHalf(h);
		const float decoded = zy::quant::dequantize_u16f32(h);
		const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
		// This is also true for the two zeros, whose expected encoding is likewise just the sign
		// bit.
		const bool subnormal = (h & 0x7C00) == 0;
		if (nan) {
			ASSERT_TRUE(std::isnan(decoded));
			// Sign and payload survive.
			ASSERT_EQ(bits(decoded), (std::uint32_t(h & 0x8000) << 16) | 0x7F800000u | (std::uint32_t(h & 0x3FF) << 13));
			// Encoding doesn't keep the payload: a NaN becomes 0x7E00 plus its sign.
			ASSERT_EQ(zy::quant::quantize_f32u16(decoded), (h & 0x8000) | 0x7E00);
		} else {
			ASSERT_EQ(bits(decoded), bits(reference));
			const std::uint16_t expected = subnormal ? (h & 0x8000) : h;
			ASSERT_EQ(zy::quant::quantize_f32u16(reference), expected);
			ASSERT_EQ(zy::math::quantizeShort(reference), expected);
		}
		// Rounding: a float halfway to the next larger-magnitude half rounds away from
		// zero, one just below halfway rounds back.
		if (!nan && !subnormal && (h & 0x7FFF) < 0x7BFF) {
			// Adding 1 to the pattern gives the next larger magnitude for both signs. The
			// condition stops short of 0x7BFF, whose successor is infinity and has no finite
			// midpoint.
			const float next = referenceHalf(static_cast<std::uint16_t>(h + 1));
			// A half has 11 significant bits, so the midpoint needs 12 and fits a float exactly.
			// Between 1 and 1 + 2^-10 it is 1 + 2^-11.
			const float halfway = static_cast<float>((double(reference) + double(next)) / 2);
			ASSERT_EQ(zy::quant::quantize_f32u16(halfway), h + 1);
			ASSERT_EQ(zy::quant::quantize_f32u16(std::nextafter(halfway, reference)), h);
		}
	}
}

TEST(Quantization, ListedValues) {
	const float inf = std::numeric_limits<float>::infinity();
	// 65520 is halfway between 65504 and 65536, so it rounds up to infinity, while 65519.99 stays
	// at 65504. The smallest normal half is 2^-14; 2^-15 is below it and becomes 0.
	const struct { float in; std::uint16_t out; } cases[] = {
		{1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {65520.0f, 0x7C00}, {1e6f, 0x7C00}, {-inf, 0xFC00},
		{std::numeric_limits<float>::quiet_NaN(), 0x7E00}, {std::ldexp(1.0f, -14), 0x0400}, {std::ldexp(1.0f, -15), 0},
		{-0.0f, 0x8000}, {1.0f + std::ldexp(1.0f, -11), 0x3C01}, {65519.99f, 0x7BFF},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::math::quantizeShort(c.in), c.out) << c.in;

	EXPECT_EQ(zy::quant::dequantize_u16f32(0x0001), 0.0f);
	EXPECT_EQ(bits(zy::quant::dequantize_u16f32(0x8001)), bits(-0.0f));
	EXPECT_EQ(zy::quant::dequantize_u16f32(0xFC00), -inf);
	EXPECT_EQ(bits(zy::quant::dequantize_u16f32(0x7E00)), 0x7FC00000u);
	EXPECT_EQ(zy::quant::dequantize_u16f32(0x7BFF), 65504.0f);
}

TEST(Quantization, UnquantizeIsByValue) {
	// 15360 is 0x3C00, which would be 1.0 if read as a half pattern; unquantize converts the
	// number itself.
	EXPECT_EQ(zy::math::unquantize(15360), 15360.0f);
	EXPECT_EQ(zy::math::unquantize(65535), 65535.0f);
}
