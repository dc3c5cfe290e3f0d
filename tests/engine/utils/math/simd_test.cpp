/*
 * Checks the four-lane float type lane by lane, including its conversion to and from pod::Vector.
 */
#include <zy/utils/math/simd.h>

#include <gtest/gtest.h>

#include <cmath>

TEST(Simd, LaneArithmetic) {
	const zy::simd::value<float> a(1, 2, 3, 4);
	EXPECT_EQ(zy::simd::dot(a, a), 30.0f);

	// set fills all four lanes with 1, so dividing by 0 and -0 gives infinities of opposite sign.
	const pod::Vector<float, 4> quotient = zy::simd::div(zy::simd::set(1.0f), zy::simd::value<float>(0.0f, 1.0f, 2.0f, -0.0f));
	EXPECT_EQ(quotient.x, INFINITY);
	EXPECT_EQ(quotient.y, 1.0f);
	EXPECT_EQ(quotient.z, 0.5f);
	EXPECT_EQ(quotient.w, -INFINITY);

	// Per lane this is (a + 1) - 2a = 1 - a.
	const pod::Vector<float, 4> sum = zy::simd::sub(zy::simd::add(a, pod::Vector<float, 4>{1, 1, 1, 1}), zy::simd::mul(a, 2.0f));
	EXPECT_EQ(sum, (pod::Vector<float, 4>{0, -1, -2, -3}));
}

TEST(Simd, UnalignedLoadMatchesAligned) {
	alignas(16) float buffer[8] = {0, 1, 2, 3, 4, 5, 6, 7};
	alignas(16) float aligned[4] = {1, 2, 3, 4};
	// buffer + 1 is 4 bytes past a 16-byte boundary, so load must accept any float address.
	const pod::Vector<float, 4> fromUnaligned = zy::simd::load(buffer + 1);
	const pod::Vector<float, 4> fromAligned = zy::simd::load(aligned);
	EXPECT_EQ(fromUnaligned, fromAligned);

	float out[5] = {};
	// The zero kept in out[0] shows that nothing is written before the target address.
	zy::simd::store(zy::simd::load(aligned), out + 1);
	EXPECT_EQ(out[0], 0.0f);
	EXPECT_EQ(out[4], 4.0f);
}
