/*
 * Pins down zy::math::convert at the edges of the target types: floating values going to an
 * integer are clamped to its range, NaN becomes 0, and the remaining conversions behave like
 * static_cast.
 */
#include <zy/utils/math/numeric.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

// Floating to integer saturates (where a plain cast is undefined) and truncates toward zero.
TEST(NumericConvert, FloatingToIntegerSaturates) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	EXPECT_EQ(zy::math::convert<unsigned int>(-1.0), 0u);
	EXPECT_EQ(zy::math::convert<unsigned int>(-0.5), 0u);
	// Truncation gives exactly the largest 32-bit value, so this input is still in range; 1e20 on
	// the next line has to be clamped.
	EXPECT_EQ(zy::math::convert<unsigned int>(4294967295.9), 4294967295u);
	EXPECT_EQ(zy::math::convert<unsigned int>(1e20), 4294967295u);
	EXPECT_EQ(zy::math::convert<unsigned short>(65535.5f), 65535);
	EXPECT_EQ(zy::math::convert<unsigned short>(70000.0f), 65535);
	EXPECT_EQ(zy::math::convert<unsigned char>(-3.0f), 0);
	EXPECT_EQ(zy::math::convert<int>(-2.9), -2);
	EXPECT_EQ(zy::math::convert<int>(1.9f), 1);
	EXPECT_EQ(zy::math::convert<int>(3e9f), std::numeric_limits<int>::max());
	EXPECT_EQ(zy::math::convert<int>(-3e9), std::numeric_limits<int>::min());
	EXPECT_EQ(zy::math::convert<int>(-inf), std::numeric_limits<int>::min());
	EXPECT_EQ(zy::math::convert<int>(nan), 0);
	// The largest int64 is about 9.22e18, so 9.3e18 is just past it.
	EXPECT_EQ(zy::math::convert<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
	EXPECT_EQ(zy::math::convert<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
	EXPECT_EQ(zy::math::convert<int>(static_cast<zy::math::half>(-7.5f)), -7);
}

TEST(NumericConvert, OtherConversionsAreStaticCasts) {
	// Conversion to bool tests for non-zero; truncating 0.25 to 0 first would give false.
	EXPECT_TRUE(zy::math::convert<bool>(0.25));
	EXPECT_FALSE(zy::math::convert<bool>(-0.0f));
	// Integer to integer wraps instead of saturating: 300 - 256 = 44.
	EXPECT_EQ(zy::math::convert<unsigned char>(300), 44);
	EXPECT_EQ(zy::math::convert<float>(2.5), 2.5f);
	EXPECT_EQ(zy::math::convert<double>(7u), 7.0);
}
