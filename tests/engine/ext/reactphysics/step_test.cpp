#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <zy/ext/reactphysics/settings.h>
#include <zy/platform/time.h>

#include "fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsStep = test::PhysicsWorld;
}

// Whole steps for the time gathered, the remainder carried; the entity shows the pose between
// the last two read-backs at the remainder's share of a step.
TEST_F(PhysicsStep, AccumulatorRunsWholeStepsAndInterpolatesTheRest) {
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	makeWorld();
	struct Case {
		float steps;    // delta in steps
		int ran;        // steps that run
		float shown;    // where the entity is shown, in steps of travel from where it was
	};
	const Case cases[] = {
		{2.5f, 2, 1.0f},   // previous at 0, current at 2, alpha 0.5
		{0.0f, 0, 0.0f},   // nothing added: the current pose, as previous was just copied
		{0.4f, 0, 0.0f},   // below one step in all: no step either
	};
	for (const auto& c : cases) {
		rp::accumulator = 0;
		auto& body = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
		body.linear.velocity = {6, 0, 0};
		frame(c.steps * step);
		const float travel = 6 * step;
		EXPECT_NEAR(body.current.transform.position.x, c.ran * travel, 1e-4f) << c.steps;
		EXPECT_NEAR(body.previous.transform.position.x, 0, 1e-6f) << "previous starts where the body was made";
		EXPECT_NEAR(position(body).x, c.shown * travel, 1e-4f) << c.steps;
		EXPECT_NEAR(rp::accumulator, (c.steps - c.ran) * step, 1e-6f) << c.steps;
		rp::destroy(body);
	}
}

TEST_F(PhysicsStep, LongFrameRunsAtMostTheCapAndDropsTheRest) {
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	rp::maxSteps = 3;
	makeWorld();
	auto& body = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	body.linear.velocity = {6, 0, 0};
	test::FakeClock clock;
	test::LogCapture log;
	frame(10.25f * step);
	EXPECT_NEAR(body.current.transform.position.x, 3 * 6 * step, 1e-4f);
	EXPECT_NEAR(rp::accumulator, 0.25f * step, 1e-5f) << "the phase within a step is kept";
	EXPECT_TRUE(log.has("Physics fell behind: dropped 7 steps after 3"));
	EXPECT_EQ(log.lines().size(), 1u);
	// A slow machine falls behind every frame: at a few frames a second nothing more is said for
	// 10 s, then the steps dropped since, once.
	for (int i = 0; i < 20; ++i) {
		clock.advance(400'000);
		frame(10 * step);
	}
	EXPECT_EQ(log.lines().size(), 1u) << log.lines().back();
	clock.advance(2'000'000);
	frame(10 * step);
	frame(10 * step);
	EXPECT_EQ(log.messages(), (std::vector<std::string>{"Physics fell behind: dropped 7 steps after 3",
		"Physics fell behind: dropped 147 steps in the last 10 s"}));

	rp::maxSteps = 0;
	const float before = body.current.transform.position.x;
	frame(20 * step);
	EXPECT_NEAR(body.current.transform.position.x - before, 20 * 6 * step, 1e-3f) << "0 lifts the cap";
}

// Stepping stops once a frame has spent its budget on it, whatever the cap allows: the steps
// still due are dropped and said as those past the cap are. Here each step takes a quarter of
// the budget on a clock that moves only when read.
TEST_F(PhysicsStep, StepsPastTheFramesBudgetAreDroppedAsPastTheCap) {
	static std::atomic<std::int64_t> reading{0};
	struct Case {
		std::uint32_t cap;
		float due;  // steps of time gathered
		int ran;
		const char* said;
	};
	const Case cases[] = {
		{0, 100.25f, 4, "Physics fell behind: dropped 96 steps after 4"},
		{rp::mostSteps, 1000.5f, 4, "Physics fell behind: dropped 996 steps after 4"},
		{3, 10.25f, 3, "Physics fell behind: dropped 7 steps after 3"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.said);
		TearDown();
		SetUp();
		rp::gravity::mode = rp::gravity::PER_OBJECT;
		rp::maxSteps = c.cap;
		makeWorld();
		auto& body = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
		body.linear.velocity = {6, 0, 0};
		test::LogCapture log;
		reading = 0;
		spec::time.setSource([] { return reading.fetch_add(rp::stepBudget / 4); });
		frame(c.due * step);
		spec::time.setSource(nullptr);
		EXPECT_NEAR(body.current.transform.position.x, c.ran * 6 * step, 1e-4f);
		EXPECT_LT(rp::accumulator, step) << "what the dropped steps would have covered is not owed";
		EXPECT_EQ(log.messages(), std::vector<std::string>{c.said});
	}
}

// Velocity after one second of frames, by mode, body and frame rate.
TEST_F(PhysicsStep, GravityModes) {
	struct Case {
		const char* name;
		rp::gravity::Mode mode;
		pod::Vector3f gravity;   // the body's own
		float turn;              // about +z, radians
		float mass;
		float rate;              // frames per second
		pod::Vector3f velocity;  // expected after one second
	};
	const float g = 9.81f, earth = 9.82f;
	const float quarter = 3.14159265f / 2;
	const Case cases[] = {
		{"default pulls bodies that feel gravity", rp::gravity::DEFAULT, {0, -1, 0}, 0, 1, 60, {0, -g, 0}},
		{"default leaves bodies with no gravity of their own", rp::gravity::DEFAULT, {0, 0, 0}, 0, 1, 60, {0, 0, 0}},
		{"per-object at 60 fps", rp::gravity::PER_OBJECT, {0, -2, 0}, 0, 3, 60, {0, -2, 0}},
		{"per-object at 120 fps is no stronger", rp::gravity::PER_OBJECT, {0, -2, 0}, 0, 3, 120, {0, -2, 0}},
		{"per-object at 30 fps is no weaker", rp::gravity::PER_OBJECT, {0, -2, 0}, 0, 3, 30, {0, -2, 0}},
		{"per-object follows the body's own axes", rp::gravity::PER_OBJECT, {0, -2, 0}, quarter, 1, 60, {2, 0, 0}},
		{"per-object with no gravity of its own", rp::gravity::PER_OBJECT, {0, 0, 0}, 0, 1, 60, {0, 0, 0}},
		{"universal pulls towards the planet", rp::gravity::UNIVERSAL, {0, 0, 0}, 0, 2, 60, {0, -earth, 0}},
		{"universal at 120 fps", rp::gravity::UNIVERSAL, {0, 0, 0}, 0, 2, 120, {0, -earth, 0}},
		{"universal pulls a turned body straight down", rp::gravity::UNIVERSAL, {0, 0, 0}, quarter, 2, 60, {0, -earth, 0}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		rp::gravity::mode = c.mode;
		makeWorld();
		zy::Entity& made = entity({0, 10, 0});
		made.getComponent<pod::Transform<float>>().orientation = zy::quaternion::axisAngle(pod::Vector3f{0, 0, 1}, c.turn);
		auto& physics = made.getComponent<pod::Physics>();
		physics.mass = c.mass;
		physics.gravity = c.gravity;
		rp::create(made, pod::Vector3f{0.5f, 0.5f, 0.5f});
		frames(static_cast<int>(c.rate), 1.0f / c.rate);
		const auto v = physics.linear.velocity;
		for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.velocity[i], 0.05f) << i;
	}
}

// Gravity follows simulated time: whatever the frame length and however many steps the cap
// drops, a body thrown up has moved as far as the fixed steps say once the same time has been
// simulated (in every mode; the cap slows everything alike). Its sideways speed of 1 m/s is
// the clock: x is the simulated time.
TEST_F(PhysicsStep, MotionFollowsSimulatedTimeWhateverTheFrameAndTheCap) {
	struct Mode {
		const char* name;
		rp::gravity::Mode mode;
		pod::Vector3f gravity;
	};
	const Mode modes[] = {
		{"default", rp::gravity::DEFAULT, {0, -1, 0}},
		{"per-object", rp::gravity::PER_OBJECT, {0, -9.81f, 0}},
		{"universal", rp::gravity::UNIVERSAL, {0, 0, 0}},
	};
	const float height = 100;
	for (const auto& mode : modes) {
		// The planet's pull at the body's height.
		const double earth = rp::gravity::constant * 5.972189887e24 / ((6371000.0 + height) * (6371000.0 + height));
		const double g = mode.mode == rp::gravity::UNIVERSAL ? earth : 9.81;
		for (const float frameTime : {1.0f / 60, 1.0f / 3, 2.0f}) {
			for (const std::uint32_t cap : {0u, 1u, 8u}) {
				SCOPED_TRACE(std::string(mode.name) + ", frames of " + std::to_string(frameTime) + " s, at most " + std::to_string(cap) + " steps");
				TearDown();
				SetUp();
				rp::gravity::mode = mode.mode;
				rp::maxSteps = cap;
				makeWorld();
				auto& body = box({0, height, 0}, 1, {0.5f, 0.5f, 0.5f}, mode.gravity);
				// Thrown up at 4 m/s.
				body.linear.velocity = {1, 4, 0};
				for (int i = 0; i < 1000 && body.current.transform.position.x < 2 - 1e-3f; ++i) frame(frameTime);
				const double t = body.current.transform.position.x;
				ASSERT_GT(t, 2 - 1e-3);
				// Each step adds g dt to the speed, then moves by the speed.
				const double expected = 4 * t - g * t * t / 2 - g * t * step / 2;
				EXPECT_NEAR(body.current.transform.position.y - height, expected, 0.02) << "after " << t << " s";
				EXPECT_NEAR(body.linear.velocity.y, 4 - g * t, 0.01);
			}
		}
	}
}

// Nothing leaves a body asleep in mid-air while gravity pulls it.
TEST_F(PhysicsStep, AnUnsupportedBodyDoesNotStayAsleep) {
	const pod::Vector3f still{0, 0, 0};
	auto asleep = [&](pod::Physics& body) { return body.linear.velocity == still; };

	// Frames longer than the sleep time: a whole frame's gravity in its first step used to
	// leave the rest of the frame weightless, long enough to fall asleep hovering.
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	rp::maxSteps = 0;
	makeWorld();
	box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
	auto& crate = box({2, 4, 4}, 1);
	frames(6, 2.5f);
	EXPECT_NEAR(crate.current.transform.position.y, 0.5f, 0.01f) << "on the floor";

	// Its support goes.
	TearDown();
	SetUp();
	makeWorld();
	box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
	auto& pedestal = box({0, 2, 0}, 0);
	auto& top = box({0, 3, 0}, 1);
	frames(240);
	ASSERT_TRUE(asleep(top));
	rp::destroy(pedestal);
	frames(60);
	EXPECT_LT(top.current.transform.position.y, 2.0f) << "fell when its pedestal went";

	// The gravity mode changes: from no gravity of its own to the planet's pull.
	TearDown();
	SetUp();
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	makeWorld();
	auto& floating = box({0, 5, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	frames(240);
	ASSERT_TRUE(asleep(floating));
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	frames(60);
	EXPECT_LT(floating.current.transform.position.y, 1.0f) << "falls once the planet pulls";

	// Its own gravity turns upwards.
	TearDown();
	SetUp();
	rp::gravity::mode = rp::gravity::PER_OBJECT;
	makeWorld();
	box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
	auto& resting = box({0, 0.5f, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, -9.81f, 0});
	frames(240);
	ASSERT_TRUE(asleep(resting));
	resting.gravity = {0, 9.81f, 0};
	frames(60);
	EXPECT_GT(resting.current.transform.position.y, 2.0f) << "rises";
}

// The world follows a gravity mode set after it was made: the library's own gravity acts in
// the default mode only, never on top of the engine's.
TEST_F(PhysicsStep, AModeSetAfterTheWorldWasMade) {
	struct Case {
		rp::gravity::Mode madeIn, then;
		float expected;  // speed after one second
	};
	const Case cases[] = {
		{rp::gravity::DEFAULT, rp::gravity::UNIVERSAL, -9.82f},
		{rp::gravity::UNIVERSAL, rp::gravity::DEFAULT, -9.81f},
		{rp::gravity::DEFAULT, rp::gravity::PER_OBJECT, -1.0f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::to_string(c.madeIn) + " then " + std::to_string(c.then));
		TearDown();
		SetUp();
		rp::gravity::mode = c.madeIn;
		makeWorld();
		auto& body = box({0, 10, 0}, 1);
		rp::gravity::mode = c.then;
		frames(60);
		EXPECT_NEAR(body.linear.velocity.y, c.expected, 0.05f);
	}
}

// Universal attraction between bodies: each pair once, opposite and equal; mass 0 neither
// pulls nor is pulled; two bodies at one point do not break the world.
TEST_F(PhysicsStep, UniversalPairs) {
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	makeWorld();
	const float heavy = 1e7f;
	auto& left = box({-1, 0, 0}, heavy, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& right = box({1, 0, 0}, heavy, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& still = box({0, 0, 5}, 0, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& a = box({50, 0, 0}, 1, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& b = box({50, 0, 0}, 1, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	frame(step);
	// G m / d^2 towards each other over one step; the planet's sideways pull is a hundredth of it.
	const float pull = rp::gravity::constant * heavy / 4 * step;
	EXPECT_NEAR(left.linear.velocity.x, pull, pull * 0.02f);
	EXPECT_NEAR(right.linear.velocity.x, -left.linear.velocity.x, pull * 1e-3f);
	EXPECT_NEAR(left.linear.velocity.y, -9.82f * step, 1e-3f);
	EXPECT_EQ(still.current.transform.position, (pod::Vector3f{0, 0, 5}));
	for (auto* body : {&a, &b})
		for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(body->current.transform.position[i]));
}

TEST_F(PhysicsStep, SharedComponentDrivesItsBody) {
	rp::interpolate = false;
	makeWorld();
	auto& body = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	frame(step);
	// Without interpolation an entity moved by code is teleported.
	position(body) = {4, 5, 6};
	frame(step);
	EXPECT_EQ(body.current.transform.position, (pod::Vector3f{4, 5, 6}));

	// A spin set on the component reaches the body and comes back as axis and speed.
	zy::Entity& made = entity({10, 0, 0});
	auto& spinning = made.getComponent<pod::Physics>();
	spinning.mass = 1;
	spinning.inertia = {1, 1, 1};
	rp::create(made, pod::Vector3f{0.5f, 0.5f, 0.5f});
	spinning.rotational.velocity = {0, 1, 0, 2};
	frame(step);
	EXPECT_NEAR(spinning.rotational.velocity.y, 1, 1e-4f);
	EXPECT_NEAR(spinning.rotational.velocity.w, 2, 1e-3f);
	EXPECT_NEAR(spinning.current.transform.orientation.y, std::sin(2 * step / 2), 1e-3f);
}

TEST_F(PhysicsStep, NoWorldNoStep) {
	auto& body = box({0, 0, 0}, 1);
	EXPECT_EQ(body.body, nullptr);
	frame(3 * step);
	EXPECT_EQ(rp::accumulator, 0.0f) << "a frame without a world gathers no time";
}

// Sleeping bodies keep their read-back until something moves them: the library waking them
// through a contact, code moving their entity, a motion operation, even on a static body.
TEST_F(PhysicsStep, SleepingBodiesAreReadAgainOnceMoved) {
	makeWorld();
	auto& floor = box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
	auto& resting = box({0, 0.5f, 0}, 1);
	frames(240);
	ASSERT_EQ(resting.linear.velocity, (pod::Vector3f{0, 0, 0})) << "asleep by now";
	const pod::Vector3f rest = resting.current.transform.position;
	frames(2);
	EXPECT_EQ(position(resting), rest) << "between equal poses the entity shows that pose exactly";
	EXPECT_EQ(resting.previous.transform.position, rest);

	// Code moving the entity does not move the body: the next frame shows the body again.
	position(resting) = {3, 3, 3};
	frame(step);
	EXPECT_EQ(position(resting), rest);

	// A box slides into it: only the library wakes it.
	auto& bullet = box({-3, 0.5f, 0}, 1);
	bullet.linear.velocity = {10, 0, 0};
	frames(30);
	EXPECT_GT(resting.current.transform.position.x, rest.x + 0.5f);
	EXPECT_GT(position(resting).x, rest.x + 0.5f);

	// A static body moves only when told to.
	const pod::Vector3f floorAt = floor.current.transform.position;
	rp::applyMovement(floor, pod::Vector3f{0, 0, 60});
	frame(step);
	EXPECT_NEAR(floor.current.transform.position.z, floorAt.z + 60 * step, 1e-4f);
	rp::interpolate = false;
	position(floor) = {0, -2, 0};
	frame(step);
	EXPECT_EQ(floor.current.transform.position, (pod::Vector3f{0, -2, 0})) << "teleported by its entity";
}

// A shared component read back as axis and speed goes in again unchanged: a turning body that
// comes to rest on the floor still falls asleep.
TEST_F(PhysicsStep, TumblingSharedBodyFallsAsleep) {
	makeWorld();
	box({0, -0.5f, 0}, 0, {20, 0.5f, 20});
	zy::Entity& made = entity({0, 3, 0});
	auto& tumbling = made.getComponent<pod::Physics>();
	tumbling.mass = 1;
	tumbling.inertia = {0.2f, 0.2f, 0.2f};
	tumbling.gravity = {0, -1, 0};
	rp::create(made, pod::Vector3f{0.5f, 0.5f, 0.5f});
	tumbling.rotational.velocity = {0.6f, 0, 0.8f, 3};
	frames(600);
	EXPECT_EQ(tumbling.linear.velocity, (pod::Vector3f{0, 0, 0}));
	EXPECT_EQ(tumbling.rotational.velocity, (pod::Vector4f{0, 0, 0, 0}));
}

// Bodies whose forces leave the float range are taken out of the world after the step that
// made them so, with one ERROR each, before they hand NaN to the others.
TEST_F(PhysicsStep, BodiesThatStopBeingFiniteLeaveTheWorld) {
	rp::gravity::mode = rp::gravity::UNIVERSAL;
	makeWorld();
	auto& left = box({-1, 0, 0}, 1e38f, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& right = box({1, 0, 0}, 1e38f, {0.1f, 0.1f, 0.1f}, {0, 0, 0});
	auto& plain = box({0, 0, 30}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	test::LogCapture log;
	frames(3);
	EXPECT_EQ(left.body, nullptr);
	EXPECT_EQ(right.body, nullptr);
	ASSERT_NE(plain.body, nullptr);
	for (int i = 0; i < 3; ++i) {
		EXPECT_TRUE(std::isfinite(plain.current.transform.position[i]));
		EXPECT_TRUE(std::isfinite(position(plain)[i]));
		EXPECT_TRUE(std::isfinite(position(left)[i]));
	}
	std::size_t errors = 0;
	for (const auto& line : log.lines()) errors += line.find("is taken out of the world") != std::string::npos;
	EXPECT_EQ(errors, 2u);
}
