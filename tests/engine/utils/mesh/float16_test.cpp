#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <zy/utils/mesh/float16.h>

namespace {
	std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

	// Independent reference: the value a binary16 pattern stands for, built from its fields.
	double referenceValue(std::uint16_t h) {
		const int exponent = (h >> 10) & 0x1F;
		const int mantissa = h & 0x3FF;
		const double sign = (h & 0x8000) ? -1.0 : 1.0;
		if (exponent == 0) return sign * std::ldexp(mantissa, -24);
		if (exponent == 31) return mantissa ? std::numeric_limits<double>::quiet_NaN() : sign * INFINITY;
		return sign * std::ldexp(1024 + mantissa, exponent - 25);
	}
}

TEST(Float16, EncodeTable) {
	struct Case { float value; std::uint16_t bits; };
	const Case cases[] = {
		{1.0f, 0x3C00}, {-2.0f, 0xC000}, {0.0f, 0x0000}, {-0.0f, 0x8000},
		{65504.0f, 0x7BFF}, {65519.99f, 0x7BFF}, {65520.0f, 0x7C00}, {1e6f, 0x7C00}, {-1e6f, 0xFC00},
		{INFINITY, 0x7C00}, {-INFINITY, 0xFC00}, {std::numeric_limits<float>::max(), 0x7C00},
		{std::ldexp(1.0f, -14), 0x0400},                   // smallest normal
		{std::ldexp(1.0f, -24), 0x0001},                   // smallest subnormal
		{1.0e-5f, 0x00A8},                                 // subnormal: 167.77 units of 2^-24
		{std::ldexp(1.0f, -25), 0x0000},                   // half a unit: ties to even (0)
		{std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001},
		{std::ldexp(3.0f, -25), 0x0002},                   // 1.5 units: ties to even (2)
		{std::ldexp(5.0f, -25), 0x0002},                   // 2.5 units: ties to even (2)
		{std::ldexp(1023.5f, -24), 0x0400},                // rounds up into the smallest normal
		{1.0f + std::ldexp(1.0f, -11), 0x3C00},            // halfway, even below
		{1.0f + std::ldexp(3.0f, -11), 0x3C02},            // halfway, even above
		{std::numeric_limits<float>::denorm_min(), 0x0000},
		{-std::numeric_limits<float>::denorm_min(), 0x8000},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::float16::encode(c.value), c.bits) << c.value;

	EXPECT_EQ(zy::float16::encode(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
	EXPECT_EQ(zy::float16::encode(-std::numeric_limits<float>::quiet_NaN()), 0xFE00);
	EXPECT_EQ(zy::float16::encode(std::bit_cast<float>(0x7F800001u)), 0x7E00);    // signalling NaN: quiet, not infinity
	EXPECT_EQ(zy::float16::encode(std::bit_cast<float>(0x7FA02000u)), 0x7F01);    // payload kept
}

TEST(Float16, EveryPatternDecodesExactlyAndRoundTrips) {
	for (std::uint32_t h = 0; h < 0x10000; ++h) {
		const auto bits = static_cast<std::uint16_t>(h);
		const float value = zy::float16::decode(bits);
		const double reference = referenceValue(bits);
		if (std::isnan(reference)) {
			ASSERT_TRUE(std::isnan(value)) << h;
			ASSERT_EQ(zy::float16::encode(value), bits | 0x0200) << h; // comes back quiet, payload kept
			continue;
		}
		ASSERT_EQ(static_cast<double>(value), reference) << h;
		ASSERT_EQ(std::signbit(value), (h & 0x8000) != 0) << h;
		ASSERT_EQ(zy::float16::encode(value), bits) << h;
		ASSERT_EQ(static_cast<float>(zy::float16::fromBits(bits)), value);
	}
}

TEST(Float16, EveryMidpointRoundsToEven) {
	// Between each pair of neighbouring finite halves: the midpoint goes to the even
	// one, anything nearer to either neighbour to that neighbour.
	for (std::uint32_t h = 0; h < 0x7C00; ++h) {
		const float low = zy::float16::decode(static_cast<std::uint16_t>(h));
		const float high = h + 1 == 0x7C00 ? 65536.0f : zy::float16::decode(static_cast<std::uint16_t>(h + 1));
		const float middle = (low + high) / 2; // exact: one more bit than a half holds
		const std::uint16_t even = (h & 1) ? static_cast<std::uint16_t>(h + 1) : static_cast<std::uint16_t>(h);
		ASSERT_EQ(zy::float16::encode(middle), even) << h;
		ASSERT_EQ(zy::float16::encode(std::nextafter(middle, 0.0f)), h) << h;
		ASSERT_EQ(zy::float16::encode(std::nextafter(middle, INFINITY)), h + 1) << h;
		ASSERT_EQ(zy::float16::encode(-middle), even | 0x8000) << h;
	}
}

TEST(Float16, BulkFormsMatchTheScalarConversion) {
	// Every half pattern, and a sweep over the float bit space (NaNs, subnormals and both signs included).
	std::vector<float> floats;
	for (std::uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4093) floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
	for (std::uint32_t h = 0; h < 0x10000; ++h) floats.push_back(zy::float16::decode(static_cast<std::uint16_t>(h)));
	floats.push_back(65520.0f);
	floats.push_back(1.0e-5f);

	std::vector<zy::float16> halves(floats.size());
	zy::float16::encode(floats.data(), halves.data(), floats.size());
	for (std::size_t i = 0; i < floats.size(); ++i)
		ASSERT_EQ(halves[i].bits, zy::float16::encode(floats[i])) << std::hex << bitsOf(floats[i]);

	std::vector<zy::float16> patterns(0x10000);
	for (std::uint32_t h = 0; h < 0x10000; ++h) patterns[h] = zy::float16::fromBits(static_cast<std::uint16_t>(h));
	std::vector<float> widened(patterns.size());
	zy::float16::decode(patterns.data(), widened.data(), patterns.size());
	for (std::uint32_t h = 0; h < 0x10000; ++h)
		ASSERT_EQ(bitsOf(widened[h]), bitsOf(zy::float16::decode(static_cast<std::uint16_t>(h)))) << h;

	// Short tails (not a multiple of the vector width) go through the same path.
	zy::float16 three[3];
	const float values[3] = {1.0f, 65520.0f, 1.0e-5f};
	zy::float16::encode(values, three, 3);
	EXPECT_EQ(three[0].bits, 0x3C00);
	EXPECT_EQ(three[1].bits, 0x7C00);
	EXPECT_EQ(three[2].bits, 0x00A8);
}

TEST(Float16, StorageTypeIsTwoPlainBytes) {
	static_assert(std::is_trivially_copyable_v<zy::float16> && std::is_standard_layout_v<zy::float16>);
	static_assert(zy::float16::encode(1.0f) == 0x3C00); // usable at compile time
	static_assert(zy::float16::decode(0x3555) < 0.334f && zy::float16::decode(0x3555) > 0.333f);
	const zy::float16 h(0.5f);
	EXPECT_EQ(h.bits, 0x3800);
	EXPECT_EQ(static_cast<float>(h) * 4, 2.0f);
}

TEST(BFloat16, ConversionTable) {
	struct Case { float value; std::uint16_t bits; };
	const Case cases[] = {
		{1.0f, 0x3F80}, {-2.0f, 0xC000}, {0.0f, 0x0000}, {-0.0f, 0x8000},
		{1.0f + std::ldexp(1.0f, -8), 0x3F80},             // halfway, even below
		{1.0f + std::ldexp(3.0f, -8), 0x3F82},             // halfway, even above
		{std::nextafter(1.0f + std::ldexp(1.0f, -8), 2.0f), 0x3F81},
		{std::numeric_limits<float>::max(), 0x7F80},       // rounds up to infinity
		{-std::numeric_limits<float>::max(), 0xFF80},
		{INFINITY, 0x7F80}, {-INFINITY, 0xFF80},
		{std::numeric_limits<float>::denorm_min(), 0x0000},
		{std::bit_cast<float>(0x00018000u), 0x0002},       // subnormals round like the rest
	};
	for (const auto& c : cases) EXPECT_EQ(zy::bfloat16::encode(c.value), c.bits) << c.value;

	EXPECT_EQ(zy::bfloat16::encode(std::numeric_limits<float>::quiet_NaN()), 0x7FC0);
	EXPECT_EQ(zy::bfloat16::encode(std::bit_cast<float>(0x7F800001u)), 0x7FC0); // signalling NaN stays a NaN, not infinity
	EXPECT_EQ(zy::bfloat16::encode(std::bit_cast<float>(0xFF810000u)), 0xFFC1);

	for (std::uint32_t h = 0; h < 0x10000; ++h) {
		const float value = zy::bfloat16::decode(static_cast<std::uint16_t>(h));
		ASSERT_EQ(bitsOf(value), h << 16);
		if (!std::isnan(value)) { ASSERT_EQ(zy::bfloat16::encode(value), h); }
	}
}
