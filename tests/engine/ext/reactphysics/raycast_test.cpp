/*
 * Casts rays at boxes of mass 0 and checks which entity is hit and how far along the ray, as a
 * fraction of its full length. The calls differ in what they skip: a given entity, a component's
 * own entity, or nothing. The second test adds another scene to see which world a ray searches.
 */
#include "fixture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsRayCast = test::PhysicsWorld;
}

TEST_F(PhysicsRayCast, ClosestHitSkipsTiesAndMisses) {
	makeWorld();
	auto& near = box({0, 0, 5}, 0);   // faces the ray at z = 4.5
	auto& far = box({0, 0, 10}, 0);   // at z = 9.5
	auto& twin = box({3, 0, 10}, 0);
	auto& twin2 = box({3, 0, 10}, 0);
	const pod::Vector3f from{0, 0, 0}, along{0, 0, 20};

	struct Case {
		const char* name;
		pod::Vector3f from;
		zy::Entity* skip;
		zy::Entity* hit;
		float fraction;
	};
	// Boxes reach 0.5 from their centre, so the near one is met at 4.5 of the ray's 20, a fraction
	// of 0.225, and the far one at 0.475.
	const Case cases[] = {
		{"closest", from, nullptr, near.object, 4.5f / 20},
		{"the skipped entity's body is passed through", from, near.object, far.object, 9.5f / 20},
		{"skipping something else changes nothing", from, far.object, near.object, 4.5f / 20},
		{"miss", {50, 0, 0}, nullptr, nullptr, -1},
	};
	for (const auto& c : cases) {
		// Not -1 to begin with, so the miss case shows that the call itself writes -1.
		float fraction = 0;
		EXPECT_EQ(rp::rayCast(c.from, along, c.skip, fraction), c.hit) << c.name;
		EXPECT_NEAR(fraction, c.fraction, 1e-4f) << c.name;
	}

	// Two bodies at one distance: one of them, and skipping it finds the other at that distance.
	float fraction = 0;
	// Either twin may come first, so the checks below are worked out from the one returned.
	zy::Entity* first = rp::rayCast({3, 0, 0}, along, nullptr, fraction);
	ASSERT_TRUE(first == twin.object || first == twin2.object);
	EXPECT_NEAR(fraction, 9.5f / 20, 1e-4f);
	zy::Entity* second = rp::rayCast({3, 0, 0}, along, first, fraction);
	EXPECT_EQ(second, first == twin.object ? twin2.object : twin.object);
	EXPECT_NEAR(fraction, 9.5f / 20, 1e-4f);

	// The component forms skip the component's own entity.
	EXPECT_EQ(rp::rayCast(near, from, along), far.object);
	EXPECT_EQ(rp::rayCast(near, from, along, fraction), far.object);
	EXPECT_NEAR(fraction, 9.5f / 20, 1e-4f);
	EXPECT_EQ(rp::rayCast(from, along), near.object);

	// A body whose collision is off is passed through as well.
	rp::activateCollision(near, false);
	EXPECT_EQ(rp::rayCast(from, along), far.object);
	rp::activateCollision(near, true);
	EXPECT_EQ(rp::rayCast(from, along), near.object);
}

TEST_F(PhysicsRayCast, UsesTheCurrentScenesWorld) {
	rp::globalStorage = false;
	makeWorld();
	auto& here = box({0, 0, 0}, 0);
	float fraction = 0;
	EXPECT_EQ(rp::rayCast({0, 5, 0}, {0, -10, 0}, nullptr, fraction), here.object);

	zy::Scene other;
	zy::scene::scenes.push_back(&other);
	EXPECT_EQ(rp::rayCast(here, {0, 5, 0}, {0, -10, 0}, fraction), nullptr) << "the other scene has no world";
	EXPECT_EQ(fraction, -1.0f);
	// The list holds the address of a local scene, so it must be taken out before the test
	// returns. An ASSERT that failed after the push would return early and skip this.
	zy::scene::scenes.pop_back();
}
