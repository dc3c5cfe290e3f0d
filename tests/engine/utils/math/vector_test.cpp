/*
 * Pins down the exact results of the vector type and its free functions, from indexing and
 * arithmetic to casts, comparison and text output. Each test builds small vectors and checks them
 * with `EXPECT_EQ`, so most checks also rely on the vector's own `==`. Where equality cannot tell
 * values apart, as with NaN or negative zero, the tests look at single components instead.
 */
#include <zy/utils/math/vector.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using pod::Vector;

TEST(Vector, IndexPastTheEndReachesTheLastComponent) {
	Vector<float, 3> v{1, 2, 3};
	EXPECT_EQ(v[7], 3.0f);
	Vector<int, 2> w{1, 2};
	w[3] = 9;
	EXPECT_EQ(w.y, 9);
	EXPECT_EQ(w.x, 1);
}

TEST(Vector, NeutralValue) {
	// The call ignores the components it is made on; only the four-component form ends in 1.
	EXPECT_EQ((Vector<float, 4>{5, 6, 7, 8})(), (Vector<float, 4>{0, 0, 0, 1}));
	EXPECT_EQ((Vector<float, 3>{5, 6, 7})(), (Vector<float, 3>{0, 0, 0}));
	EXPECT_EQ((Vector<float, 2>{5, 6})(), (Vector<float, 2>{0, 0}));
}

TEST(Vector, Arithmetic) {
	const Vector<float, 3> a{1, 2, 3}, b{4, 5, 6};
	EXPECT_EQ(a + b, (Vector<float, 3>{5, 7, 9}));
	EXPECT_EQ(b - a, (Vector<float, 3>{3, 3, 3}));
	EXPECT_EQ(a * b, (Vector<float, 3>{4, 10, 18}));
	EXPECT_EQ(b / a, (Vector<float, 3>{4, 2.5f, 2}));
	EXPECT_EQ(a * 2, (Vector<float, 3>{2, 4, 6}));
	EXPECT_EQ(zy::vector::dot(a, b), 32.0f);
	EXPECT_EQ(zy::vector::min(a, Vector<float, 3>{0, 9, 3}), (Vector<float, 3>{0, 2, 3}));
	EXPECT_EQ(zy::vector::max(a, Vector<float, 3>{0, 9, 3}), (Vector<float, 3>{1, 9, 3}));
	EXPECT_EQ(zy::vector::create(1, 2), (Vector<int, 2>{1, 2}));

	auto c = a;
	c += b;
	c -= a;
	c *= 2.0f;
	c *= Vector<float, 3>{1, 0, -1};
	// Step by step: {5, 7, 9}, {4, 5, 6}, {8, 10, 12}, then {8, 0, -12}.
	EXPECT_EQ(c, (Vector<float, 3>{8, 0, -12}));

	const auto zero = -Vector<float, 3>{0, 1, 2};
	// Negative zero equals zero, so only the sign bit shows that negation flips it; computing 0 -
	// x would give positive zero.
	EXPECT_TRUE(std::signbit(zero.x));
	const auto byZero = zy::vector::divide(Vector<float, 2>{1, 0}, Vector<float, 2>{0, 0});
	EXPECT_EQ(byZero.x, std::numeric_limits<float>::infinity());
	EXPECT_TRUE(std::isnan(byZero.y));
}

TEST(Vector, NormalizeAndOrthonormalize) {
	EXPECT_EQ(zy::vector::normalize(Vector<float, 3>{0, 0, 0}), (Vector<float, 3>{0, 0, 0}));
	const auto n = zy::vector::normalize(Vector<float, 3>{3, 0, 4});
	EXPECT_FLOAT_EQ(n.x, 0.6f);
	EXPECT_EQ(n.y, 0.0f);
	EXPECT_FLOAT_EQ(n.z, 0.8f);
	// The zero-length case must not catch a NaN length too: returning the input unchanged would
	// leave z at 1.
	EXPECT_TRUE(std::isnan(zy::vector::normalize(Vector<float, 3>{NAN, 0, 1}).z));

	Vector<float, 3> a{2, 0, 0}, b{1, 1, 0};
	// Both arguments change in place: a shrinks to unit length, then b loses its part along a, {1,
	// 1, 0} - {1, 0, 0}.
	zy::vector::orthonormalize(a, b);
	EXPECT_EQ(a, (Vector<float, 3>{1, 0, 0}));
	EXPECT_EQ(b.x, 0.0f);
	EXPECT_FLOAT_EQ(b.y, 1.0f);
	EXPECT_EQ(b.z, 0.0f);
}

TEST(Vector, LerpAndMix) {
	const Vector<float, 3> a{1, 2, 3}, b{3, 6, 9};
	const struct { double t; Vector<float, 3> lerp; } cases[] = {
		{2, b}, {-1, a}, {std::nan(""), b}, {0.5, {2, 4, 6}},
	};
	for (const auto& c : cases) EXPECT_EQ(zy::vector::lerp(a, b, c.t), c.lerp) << c.t;
	// Without the clamp the factor extrapolates: 1 + (3 - 1) * 2 = 5 for x.
	EXPECT_EQ(zy::vector::mix(a, b, 2, false), (Vector<float, 3>{5, 10, 15}));
	EXPECT_EQ(zy::vector::mix(a, b, 2, true), b);
	EXPECT_EQ(zy::vector::mix(a, b, 0.5), (Vector<float, 3>{2, 4, 6}));
}

TEST(Vector, CastAndConversion) {
	EXPECT_EQ((zy::vector::cast<float, 4>(Vector<float, 3>{1, 2, 3})), (Vector<float, 4>{1, 2, 3, 0}));
	EXPECT_EQ((zy::vector::cast<float, 3>(Vector<float, 4>{1, 2, 3, 4})), (Vector<float, 3>{1, 2, 3}));
	// Fractions are cut off before the range matters, so 65535.5 still fits as 65535.
	EXPECT_EQ((zy::vector::cast<unsigned short, 4>(Vector<float, 4>{1.9f, 2.1f, 0, 65535.5f})), (Vector<unsigned short, 4>{1, 2, 0, 65535}));
	// Out of range saturates instead of being undefined.
	EXPECT_EQ((zy::vector::cast<unsigned int, 2>(Vector<float, 2>{-1.0f, 1e20f})), (Vector<unsigned int, 2>{0, 4294967295u}));

	Vector<double, 3> d = Vector<float, 2>{1.5f, 2.5f};
	EXPECT_EQ(d, (Vector<double, 3>{1.5, 2.5, 0}));
	Vector<int, 3> i{9, 9, 9};
	i = Vector<float, 4>{-1.5f, 2.5f, 3, 4};
	// -1.5 becomes -1, not -2: conversion truncates toward zero, and the fourth component is
	// dropped.
	EXPECT_EQ(i, (Vector<int, 3>{-1, 2, 3}));

	const Vector<zy::math::half, 2> h = Vector<float, 2>{0.5f, -2.0f};
	EXPECT_EQ(static_cast<float>(h.y), -2.0f);
}

TEST(Vector, EqualsIsNumericCompareToIsBytewise) {
	const Vector<float, 3> zero{0, 0, 0}, negativeZero{-0.0f, 0, 0};
	EXPECT_TRUE(zy::vector::equals(zero, negativeZero));
	EXPECT_NE(zy::vector::compareTo(zero, negativeZero), 0);
	EXPECT_EQ(zy::vector::compareTo(zero, zero), 0);
	EXPECT_FALSE((Vector<float, 2>{NAN, 0} == Vector<float, 2>{NAN, 0}));
	// One-byte components keep this order independent of the machine's byte order.
	EXPECT_TRUE((Vector<unsigned char, 4>{1, 0, 0, 0} < Vector<unsigned char, 4>{2, 0, 0, 0}));
	EXPECT_TRUE((Vector<unsigned char, 4>{1, 0, 0, 0} <= Vector<unsigned char, 4>{1, 0, 0, 0}));
	EXPECT_TRUE((Vector<float, 2>{1, 2} != Vector<float, 2>{1, 3}));
}

TEST(Vector, ToString) {
	EXPECT_EQ(zy::vector::toString(Vector<float, 3>{1, 2.5f, -3}), "Vector(1, 2.5, -3)");
	EXPECT_EQ(zy::vector::toString(Vector<double, 2>{1.0 / 3, 0}), "Vector(0.333333, 0)");
	EXPECT_EQ(zy::vector::toString(Vector<int, 3>{1, -2, 3}), "Vector(1, -2, 3)");
	EXPECT_EQ(zy::vector::toString(Vector<double, 3>{1e20, 123456789, 1e-5}), "Vector(1e+20, 1.23457e+08, 1e-05)");
	// 65 must print as a number, not as the character A.
	EXPECT_EQ(zy::vector::toString(Vector<unsigned char, 4>{255, 0, 7, 65}), "Vector(255, 0, 7, 65)");
}
