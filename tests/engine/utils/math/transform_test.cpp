/*
 * Tests pod::Transform, which holds a position, orientation, scale, an own model matrix, cached
 * axes and a pointer to a parent. local() builds the matrix of one transform, and model()
 * multiplies these along the parent chain. flatten() instead merges the chain into one transform
 * by adding positions, which gives a different result once a parent is rotated or scaled. rotate,
 * reorient and lookAt change or read the orientation and refresh the cached right, up and forward
 * axes. Parents are held by plain pointer, so in each test they live as long as their children.
 */
#include <zy/utils/math/transform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "../../../support/log_capture.h"

namespace {
	constexpr float halfTurn = std::numbers::pi_v<float>;
	const pod::Vector4f quarterTurnY{0, 0.7071068f, 0, 0.7071068f};

	template <typename V>
	void expectNear(const V& actual, const V& expected, float tolerance = 1e-6f) {
		// The component count comes from the size of the type, so V must consist of nothing but
		// floats: 3 for a Vector3f, 4 for a Vector4f.
		for (int i = 0; i < int(sizeof(V) / sizeof(float)); ++i)
			EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i << " of " << zy::vector::toString(actual);
	}
	// Elements 12 to 14 are the translation column, which is where the matrix sends the point (0,
	// 0, 0).
	pod::Vector3f origin(const pod::Matrix4f& m) { return {m[12], m[13], m[14]}; }
	pod::Vector3f apply(const pod::Matrix4f& m, const pod::Vector3f& p) { return zy::matrix::multiply(m, p, 1.0f); }
}

TEST(Transform, DefaultsAndLocalModel) {
	pod::Transform<> t;
	EXPECT_TRUE(zy::matrix::equals(t.model, zy::matrix::identity()));
	EXPECT_TRUE(zy::matrix::equals(zy::transform::model(t), zy::matrix::identity()));
	t.position = {1, 2, 3};
	t.scale = {2, 2, 2};
	const auto m = zy::transform::model(t);
	for (int i : {0, 5, 10}) EXPECT_EQ(m[i], 2.0f);
	// The position isn't doubled by the scale, because the translation is the leftmost factor and
	// is applied last.
	EXPECT_EQ(origin(m), (pod::Vector3f{1, 2, 3}));
}

TEST(Transform, LocalMatrixEqualsTheProductOfItsFactors) {
	std::mt19937 rng(9);
	std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
	for (int round = 0; round < 100; ++round) {
		pod::Transform<> t;
		t.position = {dist(rng), dist(rng), dist(rng)};
		t.scale = {dist(rng), dist(rng), dist(rng)};
		// The orientation is deliberately not of unit length here; local must handle it just as
		// quaternion::matrix does.
		t.orientation = {dist(rng), dist(rng), dist(rng), dist(rng)};
		for (int i = 0; i < 16; ++i) t.model[i] = dist(rng);
		const auto identity = zy::matrix::identity();
		// The factors are multiplied from left to right, and the elements are then compared
		// without tolerance. A rewrite of local that groups the operations differently can fail in
		// the last bit.
		const auto product = zy::matrix::translate(identity, t.position) * zy::quaternion::matrix(t.orientation) *
			zy::matrix::scale(identity, t.scale) * t.model;
		const auto local = zy::transform::local(t);
		for (int i = 0; i < 16; ++i) ASSERT_EQ(local[i], product[i]) << "round " << round << " element " << i;
	}
}

TEST(Transform, ModelIsTranslationRotationScaleOwnModel) {
	pod::Transform<> t;
	t.position = {1, 0, 0};
	t.orientation = quarterTurnY;
	t.scale = {2, 1, 1};
	t.model = zy::matrix::translate(zy::matrix::identity(), pod::Vector3f{0, 0, 1});
	// (0,0,0) -> own model (0,0,1) -> scale (0,0,1) -> quarter turn (1,0,0) -> translate (2,0,0).
	expectNear(apply(zy::transform::model(t), {0, 0, 0}), pod::Vector3f{2, 0, 0});
	// (1,0,0) -> (1,0,1) -> (2,0,1) -> (1,0,-2) -> (2,0,-2).
	expectNear(apply(zy::transform::model(t), {1, 0, 0}), pod::Vector3f{2, 0, -2}, 1e-5f);
}

TEST(Transform, ParentChains) {
	pod::Transform<> parent, child;
	parent.position = {0, 5, 0};
	parent.orientation = quarterTurnY;
	child.position = {1, 0, 0};
	child.reference = &parent;
	// The parent's quarter turn takes the child's (1, 0, 0) to (0, 0, -1), and then its position
	// adds 5 in y.
	expectNear(origin(zy::transform::model(child)), pod::Vector3f{0, 5, -1});

	const auto flat = zy::transform::flatten(child);
	EXPECT_EQ(flat.reference, nullptr);
	// flatten just adds the positions, so the parent's turn doesn't move the child: (1, 5, 0) here
	// against (0, 5, -1) from model.
	EXPECT_EQ(flat.position, (pod::Vector3f{1, 5, 0}));
	expectNear(flat.orientation, quarterTurnY);
	expectNear(flat.forward, pod::Vector3f{1, 0, 0});

	// Three levels: model = L(root) x L(middle) x L(leaf) with the parents on the left.
	pod::Transform<> root, middle, leaf;
	root.position = {10, 0, 0};
	root.scale = {2, 2, 2};
	middle.orientation = quarterTurnY;
	middle.reference = &root;
	leaf.position = {0, 0, 3};
	leaf.reference = &middle;
	const auto expected = zy::transform::local(root) * zy::transform::local(middle) * zy::transform::local(leaf);
	// This comparison is bytewise, so model has to produce the same bits as the product taken from
	// the root down.
	EXPECT_TRUE(zy::matrix::equals(zy::transform::model(leaf), expected));
	// The leaf's (0, 0, 3) is turned to (3, 0, 0), scaled to (6, 0, 0) and moved by 10 to (16, 0,
	// 0).
	expectNear(origin(zy::transform::model(leaf)), pod::Vector3f{16, 0, 0}, 1e-5f);
	// Flattened: positions only added, scales multiplied, orientation combined.
	const auto flatLeaf = zy::transform::flatten(leaf);
	EXPECT_EQ(flatLeaf.position, (pod::Vector3f{10, 0, 3}));
	EXPECT_EQ(flatLeaf.scale, (pod::Vector3f{2, 2, 2}));
	// Passing true makes model work from the flattened transform, so the origin is then (10, 0, 3)
	// instead of (16, 0, 0).
	EXPECT_TRUE(zy::matrix::equals(zy::transform::model(leaf, true), zy::transform::local(flatLeaf)));
	// A depth limit stops after that many parents.
	EXPECT_EQ(zy::transform::flatten(leaf, 1).position, (pod::Vector3f{0, 0, 3}));
	// One step reaches middle but not root, so root's scale of 2 and its x of 10 are missing.
	EXPECT_EQ(zy::transform::flatten(leaf, 1).scale, (pod::Vector3f{1, 1, 1}));
}

TEST(Transform, FlattenEdgeCases) {
	pod::Transform<> lone;
	lone.orientation = quarterTurnY;
	lone.forward = {5, 5, 5}; // stale cache: kept without a reference
	EXPECT_EQ(zy::transform::flatten(lone).forward, (pod::Vector3f{5, 5, 5}));

	pod::Transform<> parent, child;
	parent.position = {1, 1, 1};
	child.position = {2, 0, 0};
	child.orientation = quarterTurnY;
	child.forward = {5, 5, 5};
	child.reference = &parent;
	// Depth 0 adds no parent, yet the reference is still cleared. Because there was a reference,
	// the stale forward axis is recomputed, unlike for lone above.
	const auto zeroDepth = zy::transform::flatten(child, 0);
	EXPECT_EQ(zeroDepth.reference, nullptr);
	EXPECT_EQ(zeroDepth.position, (pod::Vector3f{2, 0, 0}));
	EXPECT_EQ(zeroDepth.orientation, quarterTurnY);
	expectNear(zeroDepth.forward, pod::Vector3f{1, 0, 0}); // recomputed

	// A self-reference ends the walk: B is counted once.
	pod::Transform<> a, b;
	b.position = {0, 7, 0};
	b.reference = &b;
	a.position = {1, 0, 0};
	a.reference = &b;
	EXPECT_TRUE(zy::matrix::equals(zy::transform::model(a), zy::transform::local(b) * zy::transform::local(a)));
	// Counting b twice would give 14 in y.
	EXPECT_EQ(zy::transform::flatten(a).position, (pod::Vector3f{1, 7, 0}));
}

// A chain that comes back on itself ends the walks at their bound, with one ERROR for the two.
TEST(Transform, ACycleOfReferencesIsCutWithOneError) {
	pod::Transform<> a, b;
	a.position = {1, 0, 0};
	b.position = {0, 1, 0};
	a.reference = &b;
	b.reference = &a;
	// The capture has to exist before the two walks, or their log lines would be missed.
	const test::LogCapture log;
	const auto flat = zy::transform::flatten(a);
	// This call is made just for its log output: it walks the same cycle again and must not add a
	// second error.
	zy::transform::model(a);
	// Every link adds its position once: half the links are each.
	const float half = static_cast<float>(zy::transform::longestChain / 2);
	EXPECT_EQ(flat.position, (pod::Vector3f{half + 1, half, 0}));
	std::size_t errors = 0;
	// rfind with position 0 tests whether the line starts with the tag, and each matching line
	// adds 1 to the count.
	for (const auto& line : log.lines()) errors += line.rfind("[ERROR]", 0) == 0 && line.find("longer than 65536 links") != std::string::npos;
	EXPECT_EQ(errors, 1u);
}

TEST(Transform, RotateAndReorient) {
	pod::Transform<> t;
	// Half of halfTurn is 90 degrees. rotate must also refresh the cached axes, which the next
	// checks read without calling reorient.
	zy::transform::rotate(t, pod::Vector3f{0, 1, 0}, halfTurn / 2);
	expectNear(t.orientation, quarterTurnY);
	expectNear(t.forward, pod::Vector3f{1, 0, 0});
	expectNear(t.right, pod::Vector3f{0, 0, -1});
	expectNear(t.up, pod::Vector3f{0, 1, 0});

	pod::Transform<> r;
	// reorient derives the axes from the orientation; for the identity they must come out exact,
	// without tolerance.
	zy::transform::reorient(r);
	EXPECT_EQ(r.right, (pod::Vector3f{1, 0, 0}));
	EXPECT_EQ(r.up, (pod::Vector3f{0, 1, 0}));
	EXPECT_EQ(r.forward, (pod::Vector3f{0, 0, 1}));
	// 1 + 4 + 9 + 16 = 30, so this factor makes the quaternion (1, 2, 3, 4) unit length.
	const float s = 1 / std::sqrt(30.0f);
	r.orientation = {1 * s, 2 * s, 3 * s, 4 * s};
	zy::transform::reorient(r);
	// Forward is the rotated +Z: 2(xz + wy) = 22/30, 2(yz - wx) = 4/30 and 1 - 2(x² + y²) = 20/30.
	expectNear(r.forward, pod::Vector3f{22.0f / 30, 4.0f / 30, 20.0f / 30});
}

TEST(Transform, LookAt) {
	pod::Transform<> t;
	// The second argument is a point to look at, not a direction; the position is subtracted
	// first, which makes no difference here at the origin.
	zy::transform::lookAt(t, pod::Vector3f{0, 0, 5});
	expectNear(t.orientation, pod::Vector4f{0, 0, 0, 1});
	expectNear(t.right, pod::Vector3f{1, 0, 0});
	expectNear(t.up, pod::Vector3f{0, 1, 0});
	expectNear(t.forward, pod::Vector3f{0, 0, 1});

	pod::Transform<> turned;
	zy::transform::lookAt(turned, pod::Vector3f{3, 0, 0});
	expectNear(turned.orientation, quarterTurnY);

	// Straight behind: the orientation faces -Z with up kept.
	pod::Transform<> behind;
	behind.position = {0, 0, 2};
	// From z = 2 to z = -8 the direction is (0, 0, -10), exactly opposite to the starting forward
	// axis. A turn there could go about more than one axis, so up is checked as well.
	zy::transform::lookAt(behind, pod::Vector3f{0, 0, -8});
	expectNear(apply(zy::quaternion::matrix(behind.orientation), {0, 0, 1}), pod::Vector3f{0, 0, -1}, 1e-6f);
	expectNear(behind.up, pod::Vector3f{0, 1, 0});

	// Degenerate targets leave the transform unchanged or keep its right axis.
	pod::Transform<> same;
	same.position = {1, 2, 3};
	// Target and position are the same, so there is no direction to normalise, and the orientation
	// must stay as it was.
	zy::transform::lookAt(same, pod::Vector3f{1, 2, 3});
	EXPECT_EQ(same.orientation, (pod::Vector4f{0, 0, 0, 1}));
	pod::Transform<> above;
	// The new forward is parallel to the old up, so their cross product is zero and can't supply a
	// right axis. The old right axis is used instead, and up has to give way.
	zy::transform::lookAt(above, pod::Vector3f{0, 4, 0});
	expectNear(above.forward, pod::Vector3f{0, 1, 0});
	expectNear(above.right, pod::Vector3f{1, 0, 0});
	expectNear(apply(zy::quaternion::matrix(above.orientation), {0, 0, 1}), pod::Vector3f{0, 1, 0}, 1e-6f);
	EXPECT_FALSE(std::isnan(above.orientation.w));
}
