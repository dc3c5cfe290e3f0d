/*
 * Checks the matrix helpers on pod::Matrix4f, which stores 16 floats column by column, so element
 * (row, col) is at col * 4 + row and a translation sits in elements 12 to 14. Expected values come
 * from a scalar product written here, from hand-worked numbers, or from properties such as
 * inverse(m) * m being the identity. Random inputs use fixed seeds, so a failing round can be
 * repeated. The two projection tests switch a global flag through a guard object that puts the old
 * value back.
 */
#include <zy/utils/math/matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {
	// Element 12 (col 3, row 0), for example, is a[0]*b[12] + a[4]*b[13] + a[8]*b[14] +
	// a[12]*b[15]. The additions run strictly left to right because the result is compared bit for
	// bit, and another grouping can round differently.
	pod::Matrix4f referenceMultiply(const pod::Matrix4f& a, const pod::Matrix4f& b) {
		pod::Matrix4f r;
		for (int col = 0; col < 4; ++col)
			for (int row = 0; row < 4; ++row)
				r[col * 4 + row] = ((a[row] * b[col * 4] + a[4 + row] * b[col * 4 + 1]) + a[8 + row] * b[col * 4 + 2]) + a[12 + row] * b[col * 4 + 3];
		return r;
	}

	// Diagonally dominant, so well conditioned.
	pod::Matrix4f randomWellConditioned(std::mt19937& rng) {
		std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
		pod::Matrix4f m;
		for (int i = 0; i < 16; ++i) m[i] = dist(rng);
		// Index i * 5 walks the diagonal: 0, 5, 10, 15. A shift of 5 on a value in [-1, 1) leaves
		// a magnitude of at least 4, while the other three entries of a row add up to at most 3,
		// so the matrix can't be singular.
		for (int i = 0; i < 4; ++i) m[i * 5] += (dist(rng) < 0 ? -5.0f : 5.0f);
		return m;
	}

	struct ProjectionMode {
		// The initialiser list runs before the body, so the old flag is saved before it is
		// overwritten. The destructor also runs when a failed ASSERT returns early, so the mode
		// doesn't leak into the next test.
		explicit ProjectionMode(bool reverse) : saved(zy::matrix::reverseInfiniteProjection) { zy::matrix::reverseInfiniteProjection = reverse; }
		~ProjectionMode() { zy::matrix::reverseInfiniteProjection = saved; }
		bool saved;
	};
}

TEST(Matrix, IdentityTranslateScale) {
	const auto t = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{1, 2, 3});
	for (int i = 0; i < 16; ++i) {
		const float expected = i == 12 ? 1 : i == 13 ? 2 : i == 14 ? 3 : (i % 5 == 0 ? 1 : 0);
		EXPECT_EQ(t[i], expected) << i;
	}
	EXPECT_EQ(zy::matrix::multiply(t, pod::Vector4f{0, 0, 0, 1}), (pod::Vector4f{1, 2, 3, 1}));
	// The three-component overload treats its input as a point with w = 1, so the translation is
	// added.
	EXPECT_EQ(zy::matrix::multiply(t, pod::Vector3f{1, 1, 1}), (pod::Vector3f{2, 3, 4}));

	auto s = zy::matrix::identity();
	s[0] = 2;
	// A result of 3 rather than 6 shows that scale replaces the diagonal element instead of
	// multiplying it.
	EXPECT_EQ(zy::matrix::scale(s, pod::Vector3f{3, 4, 5})[0], 3.0f);
}

TEST(Matrix, SimdProductMatchesScalarReference) {
	std::mt19937 rng(7);
	std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
	for (int round = 0; round < 100; ++round) {
		pod::Matrix4f a, b;
		for (int i = 0; i < 16; ++i) a[i] = dist(rng), b[i] = dist(rng);
		// equals compares bytes, so the product must round exactly as the reference does; there is
		// no tolerance.
		EXPECT_TRUE(zy::matrix::equals(a * b, referenceMultiply(a, b)));
	}
	const auto t = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{1, 2, 3});
	const auto s = zy::matrix::scale(zy::matrix::identity(), pod::Vector3f{2, 2, 2});
	const auto ts = t * s;
	EXPECT_EQ(ts[0], 2.0f);
	// With the scale on the right it is applied first, so the translation of 1 stays unscaled.
	EXPECT_EQ(ts[12], 1.0f);
	const auto st = s * t;
	EXPECT_EQ(st[12], 2.0f); // the translation is scaled when scale is on the left
}

TEST(Matrix, InverseTimesMatrixIsIdentity) {
	std::mt19937 rng(42);
	const auto identity = zy::matrix::identity();
	for (int round = 0; round < 200; ++round) {
		const auto m = randomWellConditioned(rng);
		const auto product = zy::matrix::inverse(m) * m;
		for (int i = 0; i < 16; ++i) ASSERT_NEAR(product[i], identity[i], 1e-5f) << "round " << round << " element " << i;
	}
}

TEST(Matrix, InverseSpecialCases) {
	const pod::Matrix4f zeros{};
	// A matrix with no inverse gives back zeros here, not infinities or NaN.
	EXPECT_TRUE(zy::matrix::equals(zy::matrix::inverse(zeros), zeros));
	const auto t = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{1, 2, 3});
	const auto inv = zy::matrix::inverse(t);
	EXPECT_EQ(inv[12], -1.0f);
	EXPECT_EQ(inv[13], -2.0f);
	EXPECT_EQ(inv[14], -3.0f);
	EXPECT_EQ(inv[0], 1.0f);
	auto withNan = zy::matrix::identity();
	withNan[5] = NAN;
	// The NaN in element 5 must reach element 0 too, so bad input stays visible instead of turning
	// into the zeros above.
	EXPECT_TRUE(std::isnan(zy::matrix::inverse(withNan)[0]));
}

TEST(Matrix, PerspectiveDivide) {
	auto m = zy::matrix::identity();
	m[15] = -2;
	// The divide is skipped for w = -2 even though it was asked for. With w = 2 below, (2, 4, 6,
	// 2) becomes (1, 2, 3, 1).
	EXPECT_EQ(zy::matrix::multiply(m, pod::Vector4f{2, 4, 6, 1}, true), (pod::Vector4f{2, 4, 6, -2}));
	m[15] = 2;
	EXPECT_EQ(zy::matrix::multiply(m, pod::Vector4f{2, 4, 6, 1}, true), (pod::Vector4f{1, 2, 3, 1}));
	EXPECT_EQ(zy::matrix::multiply(m, pod::Vector4f{2, 4, 6, 1}, false), (pod::Vector4f{2, 4, 6, 2}));
	EXPECT_EQ(zy::matrix::multiply(m, pod::Vector3f{2, 4, 6}, 1.0f, true), (pod::Vector3f{1, 2, 3}));
}

TEST(Matrix, ReversedInfiniteProjection) {
	ProjectionMode mode(true);
	// A 90 degree field of view gives 1 / tan(45°) = 1, and the aspect ratio of 2 halves it to 0.5
	// in element 0. The far distance of 1000 leaves no trace in the expected elements.
	const auto p = zy::matrix::perspective(std::numbers::pi_v<float> / 2, 2, 0.1f, 1000);
	const struct { int index; float value; } elements[] = {
		{0, 0.5f}, {5, -1.0f}, {10, 0.0f}, {11, 1.0f}, {14, 0.1f},
		{1, 0}, {2, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {12, 0}, {13, 0}, {15, 0},
	};
	for (const auto& e : elements) EXPECT_FLOAT_EQ(p[e.index], e.value) << e.index;

	// Depth after the divide: 1 at the near plane, toward 0 far away; clip w is view z.
	const auto near = zy::matrix::multiply(p, pod::Vector4f{0, 0, 0.1f, 1}, true);
	EXPECT_FLOAT_EQ(near.z, 1.0f);
	const auto far = zy::matrix::multiply(p, pod::Vector4f{0, 0, 1e6f, 1}, true);
	// Depth is 0.1 / z, so at z = 1e6 it is 1e-7, inside the tolerance.
	EXPECT_NEAR(far.z, 0.0f, 1e-6f);
	const auto up = zy::matrix::multiply(p, pod::Vector4f{0, 1, 1, 1}, true);
	EXPECT_FLOAT_EQ(up.y, -1.0f); // screen Y points down
}

TEST(Matrix, ClassicProjection) {
	ProjectionMode mode(false);
	const auto p = zy::matrix::perspective(std::numbers::pi_v<float> / 2, 2, 0.1f, 1000);
	EXPECT_FLOAT_EQ(p[0], 0.5f);
	EXPECT_FLOAT_EQ(p[5], -1.0f);
	// These are (far + near) / (far - near) = 1000.1 / 999.9 here and -2 * far * near / (far -
	// near) = -200 / 999.9 in element 14. Together they map the near plane to -1 and the far plane
	// to 1.
	EXPECT_NEAR(p[10], 1.0002f, 1e-5f);
	EXPECT_EQ(p[11], 1.0f);
	EXPECT_NEAR(p[14], -0.20002f, 1e-6f);
	EXPECT_NEAR(zy::matrix::multiply(p, pod::Vector4f{0, 0, 0.1f, 1}, true).z, -1.0f, 1e-5f);
	EXPECT_NEAR(zy::matrix::multiply(p, pod::Vector4f{0, 0, 1000, 1}, true).z, 1.0f, 1e-5f);
}

TEST(Matrix, EqualsIsBytewise) {
	auto a = zy::matrix::identity(), b = zy::matrix::identity();
	EXPECT_TRUE(a == b);
	// -0.0f equals 0.0f by value, but its sign bit differs, so a bytewise comparison tells them
	// apart.
	b[1] = -0.0f;
	EXPECT_FALSE(a == b);
	// NaN never equals itself by value; the same NaN stored in both matrices has the same bytes
	// and so compares equal.
	a[2] = b[2] = NAN;
	b[1] = 0.0f;
	EXPECT_TRUE(zy::matrix::equals(a, b));
}
