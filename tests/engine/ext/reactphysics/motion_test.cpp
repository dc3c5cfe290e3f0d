#include <cmath>

#include "fixture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsMotion = test::PhysicsWorld;

	bool closeTo(const pod::Vector3f& a, const pod::Vector3f& b, float tolerance = 1e-4f) {
		return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
	}
}

// Each operation's effect after one frame, on a free body with nothing pulling it.
TEST_F(PhysicsMotion, OperationsOnABody) {
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	makeWorld();
	const float quarter = 3.14159265f / 2;
	struct Case {
		const char* name;
		void (*operate)(pod::Physics&);
		pod::Vector3f velocity;  // read back after one frame
		pod::Vector3f position;
	};
	const Case cases[] = {
		{"setVelocity", [](pod::Physics& p) { rp::setVelocity(p, {1, 2, 3}); }, {1, 2, 3}, {1 * step, 2 * step, 3 * step}},
		{"applyVelocity adds", [](pod::Physics& p) {
			rp::setVelocity(p, {1, 0, 0});
			rp::applyVelocity(p, {0, 1, 0});
		}, {1, 1, 0}, {step, step, 0}},
		{"applyImpulse pushes along the body's own axes", [](pod::Physics& p) {
			rp::applyRotation(p, pod::Vector3f{0, 0, 1}, 3.14159265f / 2);
			rp::applyImpulse(p, {0, 60, 0});  // one step of 60 N on 1 kg
		}, {-1, 0, 0}, {-step, 0, 0}},
		{"applyMovement moves by velocity times delta", [](pod::Physics& p) { rp::applyMovement(p, {60, 0, 0}); }, {0, 0, 0}, {1, 0, 0}},
		{"setImpulse stops the body until the next frame pushes the component in again", [](pod::Physics& p) {
			rp::setVelocity(p, {5, 0, 0});
			rp::setImpulse(p);
		}, {5, 0, 0}, {5 * step, 0, 0}},
	};
	for (const auto& c : cases) {
		auto& body = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
		zy::time::delta = step;
		c.operate(body);
		frame(step);
		EXPECT_TRUE(closeTo(body.linear.velocity, c.velocity)) << c.name;
		EXPECT_TRUE(closeTo(body.current.transform.position, c.position)) << c.name;
		rp::destroy(body);
	}

	// Turning: the entity's transform (re-oriented) and the body, position kept.
	auto& turned = box({1, 2, 3}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	rp::applyRotation(turned, pod::Vector3f{0, 1, 0}, quarter);
	const auto& transform = turned.object->getComponent<pod::Transform<float>>();
	EXPECT_NEAR(transform.orientation.y, std::sin(quarter / 2), 1e-5f);
	EXPECT_NEAR(transform.forward.x, 1, 1e-5f) << "forward turns from +z to +x";
	frame(step);
	EXPECT_NEAR(turned.current.transform.orientation.y, std::sin(quarter / 2), 1e-5f);
	EXPECT_TRUE(closeTo(turned.current.transform.position, {1, 2, 3}));

	// Without a body nothing changes, the component's velocity included.
	zy::Entity& bare = entity();
	auto& none = *rp::create(bare);
	for (auto operate : {+[](pod::Physics& p) { rp::setVelocity(p, {1, 1, 1}); }, +[](pod::Physics& p) { rp::applyVelocity(p, {1, 1, 1}); }}) operate(none);
	EXPECT_EQ(none.linear.velocity, (pod::Vector3f{0, 0, 0}));
	rp::setMass(none, 4);
	EXPECT_EQ(rp::getMass(none), 4.0f);
}

// Two boxes sliding on a floor at 4 m/s through a frame of a second (60 steps): friction slows a
// set velocity from step to step, while a held one comes back before each step on the held axes,
// so that box keeps its speed, less one step's friction, and the axis not held stays free (it
// rests on the floor). The hold is the next frame's only: the frame after slows it too.
TEST_F(PhysicsMotion, AHeldVelocityComesBackBeforeEachStepOfTheNextFrame) {
	rp::maxSteps = 64;
	makeWorld();
	box({0, -0.5f, 0}, 0, {50, 0.5f, 50});
	auto& set = box({-10, 0.5f, 0}, 1);
	auto& held = box({10, 0.5f, 0}, 1);
	frames(60);
	const float setFrom = set.current.transform.position.z, heldFrom = held.current.transform.position.z;
	rp::setVelocity(set, {0, 0, 4});
	rp::holdVelocity(held, {0, 0, 4}, {false, false, true});
	frame(1);
	EXPECT_LT(set.current.transform.position.z - setFrom, 3.0f) << "friction slowed it";
	EXPECT_NEAR(held.current.transform.position.z - heldFrom, 4, 0.2f);
	EXPECT_NEAR(held.linear.velocity.z, 4, 0.2f);
	EXPECT_NEAR(held.current.transform.position.y, 0.5f, 0.02f) << "on the floor";
	const float kept = held.linear.velocity.z;
	frame(1);
	EXPECT_LT(held.linear.velocity.z, kept - 1) << "held one frame only";
}

// The library puts resting bodies to sleep; a push wakes them.
TEST_F(PhysicsMotion, PushesWakeSleepingBodies) {
	makeWorld();
	box({0, -0.5f, 0}, 0, {10, 0.5f, 10});
	auto& resting = box({0, 0.5f, 0}, 1);
	frames(240);
	EXPECT_NEAR(resting.current.transform.position.y, 0.5f, 0.02f);
	rp::setVelocity(resting, {0, 5, 0});
	frames(10);
	EXPECT_GT(resting.current.transform.position.y, 1.0f);
}

// Gravity switched per body (what scripts and the player's flight use), in every mode: the
// universal one pulls every body with mass whatever its own gravity, but not one whose gravity
// was switched off.
TEST_F(PhysicsMotion, GravityPerBody) {
	for (const auto mode : {rp::gravity::DEFAULT, rp::gravity::PER_OBJECT, rp::gravity::UNIVERSAL}) {
		SCOPED_TRACE(static_cast<int>(mode));
		TearDown();
		SetUp();
		rp::gravity::mode = mode;
		makeWorld();
		auto& floating = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
		auto& falling = box({5, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, -9.81f, 0});
		rp::enableGravity(falling, false);
		rp::enableGravity(floating, true);
		frames(30);
		if (mode != rp::gravity::PER_OBJECT) {
			EXPECT_LT(floating.current.transform.position.y, -1.0f);
		}
		EXPECT_EQ(falling.current.transform.position.y, 0.0f);
		// Back on, it falls.
		rp::enableGravity(falling, true);
		frames(30);
		EXPECT_LT(falling.current.transform.position.y, -1.0f);
	}
}
