#include <cmath>
#include <limits>

#include <zy/engine/object/instantiator.h>

#include "fixture.h"
#include "support/fuzz_seeds.h"
#include "support/log_capture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsBody = test::PhysicsWorld;

	// Straight down onto whatever is below the point.
	float heightBelow(const pod::Vector3f& at) {
		float fraction;
		if (!rp::rayCast(at + pod::Vector3f{0, 100, 0}, {0, -200, 0}, nullptr, fraction)) return -1;
		return 100 - fraction * 200 + at.y;
	}
}

// Mass 0 is static; anything else, also negative or not a number, is dynamic; setMass later
// keeps the type.
TEST_F(PhysicsBody, MassGivesTheBodyType) {
	makeWorld();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case {
		float mass;
		float later;  // setMass after creation
		bool falls;
	};
	const Case cases[] = {{0, 0, false}, {1, 1, true}, {-1, -1, true}, {nan, nan, true}, {0, 5, false}, {2, 0, true}};
	std::vector<pod::Physics*> bodies;
	for (std::size_t i = 0; i < std::size(cases); ++i) {
		auto& body = box({float(i) * 3, 5, 0}, cases[i].mass);
		rp::setMass(body, cases[i].later);
		bodies.push_back(&body);
	}
	frames(30);
	for (std::size_t i = 0; i < std::size(cases); ++i) {
		SCOPED_TRACE(i);
		const auto& at = bodies[i]->current.transform.position;
		ASSERT_TRUE(std::isfinite(at.y));
		if (cases[i].falls) EXPECT_LT(at.y, 4.0f);
		else EXPECT_EQ(at.y, 5.0f);
		const float mass = rp::getMass(*bodies[i]);
		EXPECT_TRUE(mass == cases[i].later || (std::isnan(mass) && std::isnan(cases[i].later)));
	}
}

// Binding keeps what a caller stored; attaching moves the collider offset out of the
// component; negative half extents are their absolute values.
TEST_F(PhysicsBody, ShapesAndCollidersSitWhereTheirDocumentsSay) {
	makeWorld();
	zy::Entity& shifted = entity({0, 5, 0});
	auto& physics = shifted.getComponent<pod::Physics>();
	physics.mass = 0;
	physics.flags = 7;
	physics.transform.position = {10, 0, 0};
	rp::create(shifted, pod::Vector3f{1, -2, 3});
	EXPECT_EQ(physics.flags, 7u);
	EXPECT_EQ(physics.object, &shifted);
	EXPECT_EQ(physics.uid, shifted.getUid());
	EXPECT_EQ(physics.transform.reference, &shifted.getComponent<pod::Transform<float>>());
	EXPECT_EQ(physics.transform.position, (pod::Vector3f{0, 0, 0}));
	EXPECT_NE(physics.body, nullptr);
	EXPECT_NEAR(heightBelow({10, 0, 0}), 7, 1e-4f) << "box of half height 2 around (10, 5, 0)";
	EXPECT_EQ(heightBelow({0, 0, 0}), -1) << "nothing at the entity's own origin";

	zy::Entity& capsule = entity({-10, 0, 0});
	rp::create(capsule, 0.5f, 2.0f);
	EXPECT_NEAR(heightBelow({-10, 0, 0}), 1.5f, 1e-3f) << "half the height plus the radius";

	// A second shape replaces the first body instead of adding one.
	rp::create(capsule, pod::Vector3f{1, 1, 1});
	EXPECT_NEAR(heightBelow({-10, 0, 0}), 1, 1e-4f);
}

TEST_F(PhysicsBody, DestroyedBodiesLeaveTheWorld) {
	makeWorld();
	auto& kept = box({0, 0, 0}, 0);
	auto& gone = box({5, 0, 0}, 0);
	rp::destroy(gone);
	EXPECT_EQ(gone.body, nullptr);
	rp::detach(gone);
	EXPECT_EQ(heightBelow({5, 0, 0}), -1);

	// The object behavior releases the body of an entity that ends.
	zy::Entity& ending = *gone.object;
	rp::create(ending, pod::Vector3f{0.5f, 0.5f, 0.5f});
	EXPECT_NEAR(heightBelow({5, 0, 0}), 0.5f, 1e-4f);
	ending.destroy();
	EXPECT_EQ(heightBelow({5, 0, 0}), -1);
	EXPECT_NEAR(heightBelow({0, 0, 0}), 0.5f, 1e-4f);
	EXPECT_NE(kept.body, nullptr);
}

// Bodies leaving the world in any order, and coming back into it, leave every other body
// stepped and read back into its own entity.
TEST_F(PhysicsBody, RemovalsKeepTheOtherBodiesInStep) {
	makeWorld();
	std::vector<pod::Physics*> boxes;
	for (int i = 0; i < 6; ++i) boxes.push_back(&box({float(i) * 3, 10, 0}, 1));
	rp::destroy(*boxes[0]);
	rp::destroy(*boxes[5]);
	rp::activateCollision(*boxes[2], false);
	rp::activateCollision(*boxes[2], true);
	rp::destroy(*boxes[3]);
	frames(30);
	for (int i : {1, 2, 4}) {
		SCOPED_TRACE(i);
		EXPECT_LT(boxes[i]->current.transform.position.y, 9.0f);
		EXPECT_LT(position(*boxes[i]).y, 9.0f) << "its entity follows it";
		EXPECT_NEAR(position(*boxes[i]).x, float(i) * 3, 1e-4f);
	}
	for (int i : {0, 3, 5}) EXPECT_EQ(position(*boxes[i]), (pod::Vector3f{float(i) * 3, 10, 0}));
	rp::terminate(*scene);
	for (pod::Physics* physics : boxes) EXPECT_EQ(physics->body, nullptr);
}

TEST_F(PhysicsBody, TerminateDetachesEveryBody) {
	makeWorld();
	auto& a = box({0, 0, 0}, 1);
	auto& b = box({5, 0, 0}, 0);
	rp::terminate(*scene);
	for (auto* physics : {&a, &b}) {
		EXPECT_EQ(physics->body, nullptr);
		EXPECT_EQ(physics->world, nullptr);
	}
	float fraction = 0;
	EXPECT_EQ(rp::rayCast({0, 10, 0}, {0, -20, 0}, nullptr, fraction), nullptr);
	EXPECT_EQ(fraction, -1.0f);
	frame(step);
	rp::terminate(*scene);
	// Operations on the detached components do nothing.
	rp::setVelocity(a, {1, 0, 0});
	EXPECT_EQ(a.linear.velocity, (pod::Vector3f{0, 0, 0}));
	rp::destroy(a);
}

// Entities loaded with a scene are initialised before it makes its world: their bodies move
// into the new world, whether they were made in the one it replaces or in none.
TEST_F(PhysicsBody, SceneWorldTakesOverBodiesMadeBeforeIt) {
	for (bool global : {true, false}) {
		SCOPED_TRACE(global);
		TearDown();
		SetUp();
		rp::globalStorage = global;
		zy::Scene previous;
		if (global) rp::initialize(previous);
		auto& early = box({0, 0, 0}, 0);
		EXPECT_EQ(early.body != nullptr, global);
		zy::Entity stranger;
		stranger.initialize();
		if (global) rp::create(stranger, pod::Vector3f{1, 1, 1});
		makeWorld();
		ASSERT_NE(early.body, nullptr);
		EXPECT_NEAR(heightBelow({0, 0, 0}), 0.5f, 1e-4f);
		// A body of another scene does not come along; the replaced world ends.
		EXPECT_EQ(stranger.getComponent<pod::Physics>().body, nullptr);
	}
}

// The object behavior makes bodies from an entity document's "physics" group, and the
// garbage collection's end of the entity takes the body out of the world.
TEST_F(PhysicsBody, DocumentsMakeBodies) {
	makeWorld();
	auto document = [&](const pod::Vector3f& at, const ext::json::Value& physics) -> zy::Entity& {
		zy::Entity& made = zy::instantiator::instantiate<zy::Entity>();
		made.getComponent<pod::Transform<float>>().position = at;
		made.getComponent<zy::Serializer>() = ext::json::Value{{"physics", physics}};
		scene->addChild(made);
		made.initialize();
		// The physics harness takes an entity document as JSON text, under each gravity mode.
		const std::string text = ext::json::Value{{"transform", {{"position", {at.x, at.y, at.z}}}}, {"metadata", {{"physics", physics}}}}.dump();
		for (const char mode : {'\x00', '\x02', '\x04'}) zy::test::fuzzSeed("physics", mode + text);
		return made;
	};
	zy::Entity& crate = document({0, 0, 0}, {{"type", "bounding box"}, {"center", {0, 1, 0}}, {"corner", {1, 1, 1}}, {"mass", 2}, {"inertia", {1, 1, 1}}});
	zy::Entity& pole = document({5, 0, 0}, {{"type", "capsule"}, {"radius", 0.5}, {"height", 3}});
	zy::Entity& ball = document({-5, 0, 0}, {{"type", "sphere"}});

	auto& box = crate.getComponent<pod::Physics>();
	ASSERT_NE(box.body, nullptr);
	EXPECT_EQ(rp::getMass(box), 2.0f);
	EXPECT_NEAR(heightBelow({0, 0, 0}), 2, 1e-4f) << "the collider sits at the document's centre";
	EXPECT_NEAR(heightBelow({5, 0, 0}), 2, 1e-3f);
	EXPECT_EQ(heightBelow({-5, 0, 0}), -1) << "an unknown type makes no body";

	pole.queueDeletion();
	zy::instantiator::collect();
	EXPECT_EQ(heightBelow({5, 0, 0}), -1);
	crate.queueDeletion();
	ball.queueDeletion();
	zy::instantiator::collect();
	EXPECT_EQ(heightBelow({0, 0, 0}), -1);
}

// A document value that is not finite (binary documents carry NaN and infinities) makes no body,
// with an ERROR naming it, and a mass past the largest one is brought down to it.
TEST_F(PhysicsBody, DocumentValuesThatAreNotFiniteMakeNoBody) {
	makeWorld();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	const ext::json::Value box = {{"type", "bounding box"}, {"corner", {1, 1, 1}}, {"mass", 1}};
	struct Case {
		const char* key;
		ext::json::Value physics;
		pod::Vector3f position, scale;
	};
	auto with = [&](const char* key, ext::json::Value value) {
		auto physics = box;
		physics[key] = std::move(value);
		return physics;
	};
	const Case cases[] = {
		{"mass", with("mass", nan), {0, 0, 0}, {1, 1, 1}},
		{"friction", with("friction", -inf), {0, 0, 0}, {1, 1, 1}},
		{"inertia", with("inertia", {1, inf, 1}), {0, 0, 0}, {1, 1, 1}},
		{"gravity", with("gravity", {0, nan, 0}), {0, 0, 0}, {1, 1, 1}},
		{"corner", with("corner", {inf, 1, 1}), {0, 0, 0}, {1, 1, 1}},
		{"center", with("center", {0, nan, 0}), {0, 0, 0}, {1, 1, 1}},
		{"radius", {{"type", "capsule"}, {"radius", inf}, {"height", 1}}, {0, 0, 0}, {1, 1, 1}},
		{"position", box, {nan, 0, 0}, {1, 1, 1}},
		{"scale", box, {0, 0, 0}, {1, inf, 1}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.key);
		zy::Entity& made = zy::instantiator::instantiate<zy::Entity>();
		made.getComponent<pod::Transform<float>>().position = c.position;
		made.getComponent<pod::Transform<float>>().scale = c.scale;
		made.getComponent<zy::Serializer>() = ext::json::Value{{"physics", c.physics}};
		scene->addChild(made);
		// The same document in CBOR, which carries the values that are not finite, for the physics harness.
		const auto cbor = nlohmann::json::to_cbor(nlohmann::json{{"transform", {{"position", {c.position.x, c.position.y, c.position.z}},
			{"scale", {c.scale.x, c.scale.y, c.scale.z}}}}, {"metadata", {{"physics", c.physics}}}});
		zy::test::fuzzSeed("physics", '\x01' + std::string(cbor.begin(), cbor.end()));
		zy::test::fuzzSeed("physics", '\x05' + std::string(cbor.begin(), cbor.end()));
		test::LogCapture log;
		made.initialize();
		EXPECT_EQ(made.getComponent<pod::Physics>().body, nullptr);
		EXPECT_EQ(heightBelow({0, 0, 0}), -1);
		std::size_t errors = 0;
		for (const auto& line : log.lines())
			errors += line.find("[ERROR]") != std::string::npos && line.find(std::string("its ") + c.key + " is not finite; it gets no body") != std::string::npos;
		EXPECT_EQ(errors, 1u);
		made.queueDeletion();
		zy::instantiator::collect();
	}

	zy::Entity& heavy = zy::instantiator::instantiate<zy::Entity>();
	heavy.getComponent<zy::Serializer>() = ext::json::Value{{"physics", with("mass", 1e38)}};
	scene->addChild(heavy);
	test::LogCapture log;
	heavy.initialize();
	ASSERT_NE(heavy.getComponent<pod::Physics>().body, nullptr);
	EXPECT_EQ(rp::getMass(heavy.getComponent<pod::Physics>()), 1e9f);
	EXPECT_EQ(log.lines().size(), 1u);
	heavy.queueDeletion();
	zy::instantiator::collect();
}
