/*
 * Tests zy::PerlinNoise from its permutation table up to the grid functions built on it. Seeded
 * tables are compared with a shuffle repeated here, and noise values are checked through
 * properties such as 0.5 at whole coordinates and a period of 256. The collect and sample tests
 * then use noise() itself as the expected value, so they check how coordinates are scaled and
 * ordered rather than the noise formula.
 */
#include <zy/utils/math/perlin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {
	// Callbacks get the value by reference and also return it; this one leaves it unchanged, so
	// results can be compared directly with noise().
	double identity(double& value) { return value; }

	// The shuffle the seeded permutation must equal.
	std::vector<std::int32_t> oracle(std::uint64_t seed) {
		std::vector<std::int32_t> p(256);
		std::iota(p.begin(), p.end(), 0);
		// The seed is cut to 32 bits, and minstd_rand0 then reduces it modulo 2147483647, using
		// state 1 when the remainder is 0. The standard doesn't fix how std::shuffle draws its
		// numbers, so the match relies on both sides using the same standard library.
		std::minstd_rand0 generator(static_cast<std::uint32_t>(seed));
		std::shuffle(p.begin(), p.end(), generator);
		return p;
	}

	void expectDoubled(const zy::PerlinNoise& noise) {
		const auto& p = noise.permutation();
		// The size is asserted first because the loops below index up to 511. A failed ASSERT
		// leaves just this helper; the calling test goes on.
		ASSERT_EQ(p.size(), 512u);
		for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i + 256], p[i]);
		// Sorting the first half must give 0 to 255 in order, which proves that no value is
		// missing or repeated.
		std::vector<std::int32_t> sorted(p.begin(), p.begin() + 256);
		std::sort(sorted.begin(), sorted.end());
		for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
	}
}

TEST(PerlinNoise, DefaultPermutation) {
	const zy::PerlinNoise noise;
	EXPECT_EQ(noise.permutation()[0], 151);
	EXPECT_EQ(noise.permutation()[1], 160);
	EXPECT_EQ(noise.permutation()[2], 137);
	EXPECT_EQ(noise.permutation()[255], 180);
	EXPECT_EQ(noise.seed(), 0u);
	expectDoubled(noise);
}

TEST(PerlinNoise, SeededPermutationMatchesShuffleOracle) {
	for (std::uint64_t seed : {0ull, 1ull, 5ull, 42ull, 2147483646ull, 2147483647ull, 2147483648ull, 4294967295ull, (1ull << 32) + 5, 0xDEADBEEFCAFEull}) {
		SCOPED_TRACE(seed);
		const zy::PerlinNoise noise(seed);
		EXPECT_EQ(noise.seed(), seed);
		const auto expected = oracle(seed);
		EXPECT_TRUE(std::equal(expected.begin(), expected.end(), noise.permutation().begin()));
		expectDoubled(noise);
	}
	EXPECT_EQ(zy::PerlinNoise(0).permutation(), zy::PerlinNoise(2147483647).permutation());
	EXPECT_EQ(zy::PerlinNoise((1ull << 32) + 5).permutation(), zy::PerlinNoise(5).permutation());
	EXPECT_NE(zy::PerlinNoise(5).permutation(), zy::PerlinNoise(6).permutation());
}

TEST(PerlinNoise, NoiseProperties) {
	const zy::PerlinNoise noise(1234);
	// At whole coordinates the offsets within the cell are zero, so the gradients add nothing and
	// the result is the middle of the 0 to 1 range, whatever the seed.
	for (double c : {0.0, 1.0, -3.0, 17.0, 1e9})
		EXPECT_EQ(noise.noise(c, -c, c + 2), 0.5) << c;
	// The fractions are exact in binary, so adding 256 moves x by one full period without
	// rounding.
	for (double x : {0.25, 3.75, -12.125})
		EXPECT_DOUBLE_EQ(noise.noise(x + 256, 0.3, 0.6), noise.noise(x, 0.3, 0.6)) << x;
	double low = 1, high = 0;
	// The steps land at many different places within the cells. The bounds after the loop check
	// that values stay in 0 to 1 and also that they really spread out from 0.5.
	for (int i = 0; i < 2000; ++i) {
		const double v = noise.noise(i * 0.137, i * 0.071, i * 0.029);
		low = std::min(low, v), high = std::max(high, v);
	}
	EXPECT_GE(low, 0.0);
	EXPECT_LE(high, 1.0);
	EXPECT_LT(low, 0.4);
	EXPECT_GT(high, 0.6);
	EXPECT_DOUBLE_EQ(noise.fade(0.5), 0.5);
	// The weight comes first: 2 + 0.25 * (6 - 2) = 3.
	EXPECT_DOUBLE_EQ(noise.lerp(0.25, 2, 6), 3);
	EXPECT_DOUBLE_EQ(noise.grad(13, 1, 2, 3), -2.0 + 3.0); // h = 13: -y + z
	EXPECT_DOUBLE_EQ(noise.grad(14, 1, 2, 3), 2.0 - 1.0); // h = 14: y - x
}

TEST(PerlinNoise, HugeAndNonFiniteCoordinatesAreDefined) {
	const zy::PerlinNoise noise;
	// Cells wrap modulo 256 exactly as for small coordinates; no conversion overflows.
	EXPECT_EQ(noise.noise(1e300, -1e300, 3.0e10), 0.5);
	// 4294967296 + 256 is a multiple of 256, so just the 0.5 counts, though the cell number is too
	// large for 32 bits.
	EXPECT_DOUBLE_EQ(noise.noise(4294967296.0 + 256 + 0.5, 0.25, 0.75), noise.noise(0.5, 0.25, 0.75));
	// The floor, -2147483650, is below the smallest 32-bit int. Adding 2^32, again a multiple of
	// 256, must not change the result.
	EXPECT_DOUBLE_EQ(noise.noise(-2147483649.5, 0.25, 0.75), noise.noise(-2147483649.5 + 2147483648.0 * 2, 0.25, 0.75));
	EXPECT_TRUE(std::isnan(noise.noise(INFINITY, 0, 0)));
	EXPECT_TRUE(std::isnan(noise.noise(NAN, 0, 0)));
}

TEST(PerlinNoise, Grids) {
	const zy::PerlinNoise noise(7);
	const pod::Vector<double, 3> scale{4, 2, 8};
	int calls = 0;
	const auto counting = [&](double& value) { ++calls; return value; };
	// A zero in one dimension is enough to give an empty result, and calls must still be 0
	// afterwards.
	EXPECT_TRUE(noise.collect(pod::Vector<unsigned int, 3>{2, 0, 3}, scale, counting).empty());
	EXPECT_TRUE(noise.collect(pod::Vector<unsigned int, 2>{0, 4}, scale, counting).empty());
	EXPECT_TRUE(noise.collect(0u, scale, counting).empty());
	EXPECT_EQ(calls, 0);

	const auto grid = noise.collect(pod::Vector<unsigned int, 3>{2, 1, 3}, scale, identity);
	ASSERT_EQ(grid.size(), 6u);
	// x runs fastest: index 1 is the second x step, at 4 / 2 = 2. With one row in y, index 2 is
	// already the next z step, at 8 / 3.
	EXPECT_EQ(grid[1], noise.noise(scale.x / 2, 0, 0));
	EXPECT_EQ(grid[2], noise.noise(0, 0, scale.z / 3));

	const auto line = noise.collect(4u, scale, identity);
	ASSERT_EQ(line.size(), 4u);
	// Index 3 of 4 lies at 3/4 of scale.x, which is 3. The unused axes are held at the full scale,
	// y = 2 and z = 8, not at 0.
	EXPECT_EQ(line[3], noise.noise(0.75 * scale.x, scale.y, scale.z));
	const auto plane = noise.collect(pod::Vector<unsigned int, 2>{2, 2}, scale, identity);
	ASSERT_EQ(plane.size(), 4u);
	// Index 2 in a plane two wide is x = 0 in the second row, so y = 1/2 * 2 = 1, with z held at
	// 8.
	EXPECT_EQ(plane[2], noise.noise(0, 0.5 * scale.y, scale.z));

	const auto ones = noise.collect(pod::Vector<unsigned int, 3>{3, 3, 3}, scale, [](double& value) { return value = 1; });
	EXPECT_TRUE(std::all_of(ones.begin(), ones.end(), [](double v) { return v == 1; }));

	// The position is multiplied by the scale per axis: (0.5 * 4, 0.25 * 2, 1 * 8) = (2, 0.5, 8).
	EXPECT_EQ(noise.sample(pod::Vector<float, 3>{0.5f, 0.25f, 1}, scale, identity), noise.noise(2, 0.5, 8));
	EXPECT_EQ(noise.sample(pod::Vector<double, 3>{0.5, 0.25, 1}, scale, [](double& v) { return v = -v; }), -noise.noise(2, 0.5, 8));
}

TEST(PerlinNoise, EmptyCallbackLogsAndPassesValuesThrough) {
	const zy::PerlinNoise noise;
	// The {} passed last is an empty callback; the values must come back as plain noise instead of
	// the call failing.
	const auto values = noise.collect(3u, {1, 0.5, 0.5}, {});
	ASSERT_EQ(values.size(), 3u);
	EXPECT_EQ(values[1], noise.noise(1.0 / 3, 0.5, 0.5));
	EXPECT_EQ(noise.sample(pod::Vector<double, 3>{0.2, 0.3, 0.4}, {1, 1, 1}, {}), noise.noise(0.2, 0.3, 0.4));
}
