/*
 * Tests the quaternion functions on pod::Vector4f, with the vector part in x, y, z and the scalar
 * part in w. Many checks go through zy::quaternion::matrix, because comparing what a rotation does
 * to the axes avoids the double meaning of q and -q. An unrotated frame has right +X, up +Y and
 * forward +Z, and these are columns 0, 1 and 2 of the matrix.
 */
#include <zy/utils/math/quaternion.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {
	constexpr float pi = std::numbers::pi_v<float>;
	using Q = pod::Vector4f;

	void expectNear(const Q& actual, const Q& expected, float tolerance = 1e-6f) {
		for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i << " of " << zy::vector::toString(actual);
	}
	void expectNear(const pod::Vector3f& actual, const pod::Vector3f& expected, float tolerance = 1e-6f) {
		for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i << " of " << zy::vector::toString(actual);
	}
	// q and -q are one rotation.
	void expectSameRotation(const Q& a, const Q& b, float tolerance = 1e-5f) {
		// For unit quaternions the dot product is 1 when they are equal and -1 when they are
		// opposite, so its absolute value covers both. The inputs have to be normalised.
		EXPECT_NEAR(std::abs(zy::vector::dot(a, b)), 1.0f, tolerance) << zy::vector::toString(a) << " vs " << zy::vector::toString(b);
	}

	Q randomUnit(std::mt19937& rng) {
		std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
		Q q;
		// Very short draws are thrown away, because dividing by a length near zero would magnify
		// rounding errors.
		do q = {dist(rng), dist(rng), dist(rng), dist(rng)};
		while (zy::vector::length(q) < 0.1f);
		return zy::vector::normalize(q);
	}

	// Back from a rotation matrix (columns r, u, f) through lookAt.
	Q fromMatrix(const pod::Matrix4f& m) {
		// Column 2 is forward and column 1 is up. The right axis isn't passed, since the other two
		// determine it.
		return zy::quaternion::lookAt(pod::Vector3f{m[8], m[9], m[10]}, pod::Vector3f{m[4], m[5], m[6]});
	}

	// A quarter turn about +Y: sin(45°) and cos(45°) are both 0.7071068.
	const Q quarterY{0, 0.7071068f, 0, 0.7071068f};
}

TEST(Quaternion, AxisAngle) {
	expectNear(zy::quaternion::axisAngle(pod::Vector3f{0, 1, 0}, pi / 2), quarterY);
	// The axis isn't normalised first, so its length changes the angle. (0, 2 * 0.7071, 0, 0.7071)
	// has length 1.5811, and dividing by it gives 0.8944 and 0.4472.
	expectNear(zy::quaternion::axisAngle(pod::Vector3f{0, 2, 0}, pi / 2), Q{0, 0.8944272f, 0, 0.4472136f});
	// Without an axis just w is left, and normalising it gives the identity.
	EXPECT_EQ(zy::quaternion::axisAngle(pod::Vector3f{0, 0, 0}, 1), (Q{0, 0, 0, 1}));
}

TEST(Quaternion, MultiplyNormalisesAndAppliesRightFactorFirst) {
	const Q q{1, 2, 3, 4};
	// A left factor of twice the identity gives the same result as the identity itself, so the
	// length of the factors drops out.
	expectNear(zy::quaternion::multiply(Q{0, 0, 0, 2}, q), zy::vector::normalize(q));
	expectNear(zy::quaternion::multiply(Q{0, 0, 0, 1}, q), zy::vector::normalize(q));

	std::mt19937 rng(3);
	for (int round = 0; round < 50; ++round) {
		const Q a = randomUnit(rng), b = randomUnit(rng);
		const auto product = zy::quaternion::matrix(zy::quaternion::multiply(a, b));
		// In the matrix product the right factor acts first, so equality here shows that
		// multiply(a, b) turns by b and then by a.
		const auto expected = zy::quaternion::matrix(a) * zy::quaternion::matrix(b);
		for (int i = 0; i < 16; ++i) ASSERT_NEAR(product[i], expected[i], 1e-5f);
	}
}

TEST(Quaternion, Inverse) {
	expectNear(zy::quaternion::inverse(Q{0, 0, 0.7071068f, 0.7071068f}), Q{0, 0, -0.7071068f, 0.7071068f});
	// The inverse is the conjugate divided by the squared length: 2 / 4 = 0.5. The conjugate alone
	// would leave 2.
	EXPECT_EQ(zy::quaternion::inverse(Q{0, 0, 0, 2}), (Q{0, 0, 0, 0.5f}));
	Q q{0, 0, 0, 2};
	// Called on a variable, inverse writes the result into q itself, so the return value isn't
	// needed here.
	zy::quaternion::inverse(q);
	EXPECT_EQ(q, (Q{0, 0, 0, 0.5f}));
	// The squared length is 0, and the division 0 / 0 shows up as NaN; there is no fallback to the
	// identity.
	EXPECT_TRUE(std::isnan(zy::quaternion::inverse(Q{0, 0, 0, 0}).w));
}

TEST(Quaternion, MatrixRoundTrips) {
	EXPECT_TRUE(zy::matrix::equals(zy::quaternion::matrix(Q{0, 0, 0, 1}), zy::matrix::identity()));
	// w = 0 marks a direction. The quarter turn takes +Z to +X.
	expectNear(zy::matrix::multiply(zy::quaternion::matrix(quarterY), Q{0, 0, 1, 0}), Q{1, 0, 0, 0});

	std::mt19937 rng(11);
	for (int round = 0; round < 200; ++round) {
		const Q q = randomUnit(rng);
		const auto m = zy::quaternion::matrix(q);
		// The columns are the rotated axes: orthonormal and right-handed in this convention.
		const pod::Vector3f r{m[0], m[1], m[2]}, u{m[4], m[5], m[6]}, f{m[8], m[9], m[10]};
		EXPECT_NEAR(zy::vector::dot(r, u), 0.0f, 1e-5f);
		// up x forward = right fixes the handedness; a mirrored matrix would give -r.
		expectNear(zy::vector::cross(u, f), r, 1e-5f);
		// Matrix -> quaternion -> matrix, every branch of the conversion included.
		expectSameRotation(fromMatrix(m), q);
	}
}

TEST(Quaternion, Slerp) {
	const Q identity{0, 0, 0, 1};
	const Q quarterZ = zy::quaternion::axisAngle(pod::Vector3f{0, 0, 1}, pi / 2);
	const Q a = zy::vector::normalize(Q{0.1f, 0.2f, 0.3f, 0.9f});
	EXPECT_EQ(zy::quaternion::slerp(a, a, 0.3f), a);
	// a and -a are the same rotation, so the path between them has no length and the midpoint is
	// still a.
	expectNear(zy::quaternion::slerp(a, zy::vector::negate(a), 0.5f), a);
	expectNear(zy::quaternion::slerp(identity, quarterZ, 0.5f), zy::quaternion::axisAngle(pod::Vector3f{0, 0, 1}, pi / 4));

	std::mt19937 rng(5);
	for (int round = 0; round < 50; ++round) {
		const Q p = randomUnit(rng), q = randomUnit(rng);
		// slerp takes the shorter way round. When the dot product is negative it ends at -q rather
		// than q, so the expected end is flipped in the same way.
		const Q nearQ = zy::vector::dot(p, q) < 0 ? zy::vector::negate(q) : q;
		expectNear(zy::quaternion::slerp(p, q, 0.0f), p, 1e-5f);
		expectNear(zy::quaternion::slerp(p, q, 1.0f), nearQ, 1e-5f);
		EXPECT_NEAR(zy::vector::length(zy::quaternion::slerp(p, q, 0.37f)), 1.0f, 1e-5f);
	}
}

TEST(Quaternion, LookAt) {
	expectNear(zy::quaternion::lookAt(pod::Vector3f{0, 0, 1}, pod::Vector3f{0, 1, 0}), Q{0, 0, 0, 1});
	expectNear(zy::quaternion::lookAt(pod::Vector3f{1, 0, 0}, pod::Vector3f{0, 1, 0}), quarterY);
	// Up takes precedence: forward (1, 1, 0) loses its part along up and becomes (1, 0, 0), the
	// same quarter turn as above.
	expectNear(zy::quaternion::lookAt(pod::Vector3f{1, 1, 0}, pod::Vector3f{0, 1, 0}), quarterY);

	// Backwards: the half turn about +Y, still turning +Z to forward and +Y to up.
	const pod::Vector3f backwards[][2] = {{{0, 0, -1}, {0, 1, 0}}, {{0, 0, -1}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}}, {{-1, 0, -0.0001f}, {0, 1, 0}}};
	for (const auto& [forward, up] : backwards) {
		// The first three pairs are half turns, where w is 0 and a conversion that divides by w
		// would break down. The result is checked by what it does to +Z and +Y, which doesn't
		// depend on the quaternion's sign.
		const auto q = zy::quaternion::lookAt(forward, up);
		const auto m = zy::quaternion::matrix(q);
		expectNear(zy::matrix::multiply(m, pod::Vector3f{0, 0, 1}, 0.0f), zy::vector::normalize(forward), 1e-4f);
		expectNear(zy::matrix::multiply(m, pod::Vector3f{0, 1, 0}, 0.0f), up, 1e-4f);
	}
}

TEST(Quaternion, RollAndPitch) {
	const Q identity{0, 0, 0, 1};
	EXPECT_EQ(zy::quaternion::roll(identity), 0.0f);
	EXPECT_EQ(zy::quaternion::pitch(identity), 0.0f);
	EXPECT_FLOAT_EQ(zy::quaternion::roll(zy::quaternion::axisAngle(pod::Vector3f{0, 0, 1}, pi / 2)), pi / 2);
	EXPECT_FLOAT_EQ(zy::quaternion::pitch(zy::quaternion::axisAngle(pod::Vector3f{1, 0, 0}, pi / 2)), pi / 2);
	// A zero quaternion must give an angle of 0, not NaN.
	EXPECT_EQ(zy::quaternion::pitch(Q{0, 0, 0, 0}), 0.0f);
}
