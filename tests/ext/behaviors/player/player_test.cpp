#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <ext/behaviors/player/inputs.h>
#include <ext/behaviors/player/projection.h>
#include <ext/behaviors/region/behavior.h>
#include <ext/behaviors/region/cells.h>
#include <ext/behaviors/scene/frame.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>

#include <zy/ext/oal/emitter.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>

#include "fixture.h"
#include "support/log_capture.h"
#include "support/ogg_tone.h"

namespace {
	namespace kbm = zy::inputs::kbm::states;
	using Json = ext::json::Value;
	constexpr float dt = test::PlayerFixture::dt;

	class GameplayPlayer : public test::PlayerFixture {
	protected:
		void TearDown() override {
			test::PlayerFixture::TearDown();
			ext::vulkan::states::rebuild = false;
		}

		// What the main thread places by the player while it may be moving on a worker: a region
		// of chunks around it and the scene's lights, nearest first.
		struct PlaceReaders {
			zy::Entity* region = nullptr;
			ext::ExtSceneBehavior::Metadata scene;
		};
		PlaceReaders placeReaders() {
			put("entities/region-chunk.json", R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"]})");
			PlaceReaders readers;
			readers.region = &scene().loadChild(zy::Serializer(Json::parse(R"({"name": "Region", "behaviors": ["RegionBehavior"],
				"metadata": {"region": {"range": [1, 1, 1], "size": [10, 10, 10], "cooldown": 0}}})")), true);
			zy::hooks.call("controller:Ready", Json::object());
			return readers;
		}
		zy::Entity& lamp(const pod::Vector3f& at) {
			Json document = Json::parse(R"({"name": "Lamp", "behaviors": ["LightBehavior"], "metadata": {"light": {"power": 1}}})");
			document["transform"]["position"] = Json::array({at.x, at.y, at.z});
			zy::Entity& made = scene().loadChild(zy::Serializer(document), true);
			zy::scene::invalidateGraphs();
			zy::scene::getGraph(scene());
			return made;
		}
		// A frame begins as the engine begins it: its copy of the controller's view, before any tick.
		void beginFrame() {
			zy::time::frame.fetch_add(1);
			zy::time::current = zy::time::current.load() + dt;
			zy::scene::getCamera(zy::scene::getController(scene()));
		}
		void read(PlaceReaders& readers) {
			ext::RegionBehavior::tick(*readers.region);
			ext::scenebehavior::gatherSceneLights(scene(), readers.scene);
		}
		static pod::Vector3i regionCell(PlaceReaders& readers) { return readers.region->getComponent<ext::RegionBehavior::Metadata>().cell; }
		pod::Vector3f nearestLight() { return zy::graph::storageOf(scene()).lights.at(0).position; }
	};

	// With the audio device on OpenAL Soft's null output, closed after the entities.
	class GameplayPlayerSounds : public test::PlayerFixture {
	protected:
		void SetUp() override {
			test::PlayerFixture::SetUp();
			zy::audio::muted = false;
			ext::al::initialize();
		}
		void TearDown() override {
			test::PlayerFixture::TearDown();
			ext::al::destroy();
		}
	};

	void expectMatrix(const pod::Matrix4f& actual, const pod::Matrix4f& expected, const std::string& what) {
		for (unsigned char i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << ", element " << int(i);
	}

	// The animations asked of the entity, in order.
	std::vector<std::string> animationsOf(zy::Entity& model) {
		std::vector<std::string> out;
		for (const auto& entry : model.getComponent<zy::ObjectBehavior::Metadata>().queue) {
			if (entry.name != "animation:Set.%UID%") continue;
			const auto& request = zy::pointeredUserdata::get<pod::payloads::QueueAnimationPayload>(entry.userdata.data());
			EXPECT_TRUE(request.loop);
			EXPECT_EQ(request.speed, 1.0f);
			out.push_back(request.name);
		}
		return out;
	}

	// Signed turns of an orientation made about one axis only.
	float yawOf(const pod::Vector4f& q) { return 2 * std::atan2(q.y, q.w); }
	float pitchOf(const pod::Vector4f& q) { return 2 * std::atan2(q.x, q.w); }
	// How far a view looks up (negative: down), from its forward axis.
	float elevationOf(const pod::Transform<float>& t) { return std::asin(std::clamp(t.forward.y, -1.0f, 1.0f)); }

	void expectNear(const pod::Vector3f& actual, const pod::Vector3f& expected, const std::string& what) {
		EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
		EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
		EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
	}
}

// Held keys against the controller's formulas, without a body (never floored, so no friction and
// the air cap): the velocity grows by min(speed x 10 x dt, cap x speed - v . d) along the
// direction, and the position moves by velocity x dt. Without gravity it is free flight: the
// velocity is zeroed every tick and becomes 1.5 x speed along the direction at once.
TEST_F(GameplayPlayer, HeldKeysMoveByTheFormulas) {
	const float r = 1 / std::sqrt(2.0f);
	struct Row {
		const char* name;
		std::string metadata;
		std::vector<zy::inputs::Relaxed<bool>*> keys;
		std::vector<pod::Vector3f> velocities;  // after each tick
	};
	const std::vector<Row> rows{
		{"W", "{}", {&kbm::W}, {{0, 0, 1 / 6.f}, {0, 0, 2 / 6.f}, {0, 0, 3 / 6.f}, {0, 0, 4 / 6.f}, {0, 0, 5 / 6.f}, {0, 0, 1}, {0, 0, 1}}},
		{"W without gravity", R"({"physics": {"gravity": [0, 0, 0]}})", {&kbm::W}, {{0, 0, 1.5f}, {0, 0, 1.5f}, {0, 0, 1.5f}}},
		{"W and S", "{}", {&kbm::W, &kbm::S}, {{0, 0, 0}, {0, 0, 0}}},
		{"S", "{}", {&kbm::S}, {{0, 0, -1 / 6.f}, {0, 0, -2 / 6.f}}},
		{"W and D", "{}", {&kbm::W, &kbm::D}, {{r / 6, 0, r / 6}, {2 * r / 6, 0, 2 * r / 6}}},
		{"A and D", "{}", {&kbm::A, &kbm::D}, {{0, 0, 0}}},
		{"LShift runs", R"({"movement": {"run": 3}})", {&kbm::W, &kbm::LShift}, {{0, 0, 0.5f}, {0, 0, 1}, {0, 0, 1.5f}, {0, 0, 2}, {0, 0, 2.5f}, {0, 0, 3}, {0, 0, 3}}},
		{"LAlt walks", R"({"movement": {"walk": 0.5}})", {&kbm::W, &kbm::LAlt}, {{0, 0, 1 / 12.f}, {0, 0, 2 / 12.f}, {0, 0, 0.25f}, {0, 0, 4 / 12.f}, {0, 0, 5 / 12.f}, {0, 0, 0.5f}, {0, 0, 0.5f}}},
		{"LShift wins over LAlt", R"({"movement": {"run": 3, "walk": 0.5}})", {&kbm::W, &kbm::LShift, &kbm::LAlt}, {{0, 0, 0.5f}}},
		{"air caps the speed", R"({"movement": {"air": 0.5}})", {&kbm::W}, {{0, 0, 1 / 6.f}, {0, 0, 2 / 6.f}, {0, 0, 0.5f}, {0, 0, 0.5f}}},
		{"W without gravity runs", R"({"physics": {"gravity": [0, 0, 0]}, "movement": {"run": 2}})", {&kbm::W, &kbm::LShift}, {{0, 0, 3}}},
	};
	for (const auto& row : rows) {
		release();
		zy::Entity& entity = player(row.metadata);
		for (auto* key : row.keys) *key = true;
		pod::Vector3f position = place(entity).position;
		for (std::size_t i = 0; i < row.velocities.size(); ++i) {
			tick(entity);
			const auto& v = row.velocities[i];
			expectNear(velocity(entity), v, std::string(row.name) + ", tick " + std::to_string(i + 1));
			position = zy::vector::add(position, zy::vector::multiply(v, dt));
			expectNear(place(entity).position, position, std::string(row.name) + ", position after tick " + std::to_string(i + 1));
		}
		entity.queueDeletion();
	}

	// Turned half round by its document, it walks where it faces.
	release();
	ext::json::Value document = ext::json::Value::parse(R"({"name": "Player", "behaviors": ["PlayerBehavior"],
		"transform": {"position": [0, 1.7, 0], "orientation": [0, 1, 0, 0]}, "metadata": {"physics": {"gravity": [0, -9.81, 0]}}})");
	zy::Entity& turned = scene().loadChild(zy::Serializer(document), true);
	kbm::W = true;
	tick(turned);
	expectNear(velocity(turned), {0, 0, -1 / 6.f}, "turned half round");
}

// Turning: Left and Right turn the entity about its up axis by rotate x dt a tick, Up tips the
// camera's view up and Down down (the other way with camera.invert y); both held do nothing. A
// fixed camera sits at the entity plus its offset, takes no keyboard yaw, and walking follows its
// level heading.
TEST_F(GameplayPlayer, KeysTurnTheEntityAndPitchTheCamera) {
	struct Row {
		const char* name;
		std::string metadata;
		std::vector<zy::inputs::Relaxed<bool>*> keys;
		float yaw, pitch;  // after three ticks; pitch as the view's elevation, up positive
	};
	const float turn = 2 * dt;
	const std::vector<Row> rows{
		{"Right", R"({"movement": {"rotate": 2}})", {&kbm::Right}, 3 * turn, 0},
		{"Left", R"({"movement": {"rotate": 2}})", {&kbm::Left}, -3 * turn, 0},
		{"Left and Right", R"({"movement": {"rotate": 2}})", {&kbm::Left, &kbm::Right}, 0, 0},
		{"Up", R"({"movement": {"rotate": 2}})", {&kbm::Up}, 0, 3 * turn},
		{"Down", R"({"movement": {"rotate": 2}})", {&kbm::Down}, 0, -3 * turn},
		{"Up inverted", R"({"movement": {"rotate": 2}, "camera": {"invert": [false, true, false]}})", {&kbm::Up}, 0, -3 * turn},
		{"Right with a fixed camera", R"({"movement": {"rotate": 2}, "camera": {"settings": {"fixed": true}}})", {&kbm::Right}, 0, 0},
		{"Up with a fixed camera", R"({"movement": {"rotate": 2}, "camera": {"settings": {"fixed": true}}})", {&kbm::Up}, 0, 3 * turn},
	};
	for (const auto& row : rows) {
		release();
		zy::Entity& entity = player(row.metadata);
		for (auto* key : row.keys) *key = true;
		tick(entity, 3);
		EXPECT_NEAR(yawOf(place(entity).orientation), row.yaw, 1e-5f) << row.name;
		EXPECT_NEAR(elevationOf(view(entity)), row.pitch, 1e-5f) << row.name;
		entity.queueDeletion();
	}

	release();
	zy::Entity& fixed = player(R"({"camera": {"settings": {"fixed": true}, "offset": [0, 0.5, 0]}})");
	kbm::Up = true;
	tick(fixed, 10);
	kbm::Up = false;
	kbm::W = true;
	tick(fixed);
	EXPECT_EQ(view(fixed).reference, nullptr);
	expectNear(view(fixed).position, zy::vector::add(place(fixed).position, pod::Vector3f{0, 0.5f, 0}), "fixed camera");
	// Pitched up, yet the walk stays level.
	EXPECT_NEAR(velocity(fixed).y, 0, 1e-6f);
	EXPECT_NEAR(velocity(fixed).z, 1 / 6.f, 1e-5f);
}

// However long Up or Down is held, however large a tick's step (a slow frame, a fast mouse), the
// view stops short of straight up and down (85 degrees) and never turns over; from there it
// turns back at once. A view that a document set past the limit may come back, not go further.
TEST_F(GameplayPlayer, LookStopsShortOfStraightUpAndDown) {
	const float limit = 85 * 3.14159265f / 180;
	struct Row {
		const char* name;
		std::string metadata;
		zy::inputs::Relaxed<bool>* key;
		pod::Vector2f mouse;  // per tick, in units of 60 (dt is 1/60 s)
		float sign;           // of the elevation reached
	};
	const std::vector<Row> rows{
		{"Up held", R"({"movement": {"rotate": 3}})", &kbm::Up, {0, 0}, 1},
		{"Down held", R"({"movement": {"rotate": 3}})", &kbm::Down, {0, 0}, -1},
		{"Up in steps of 2 radians", R"({"movement": {"rotate": 120}})", &kbm::Up, {0, 0}, 1},
		{"Down with a fixed camera", R"({"movement": {"rotate": 3}, "camera": {"settings": {"fixed": true}}})", &kbm::Down, {0, 0}, -1},
		{"the mouse down", "{}", nullptr, {0, 0.7f}, -1},
		{"the mouse up, inverted", R"({"camera": {"invert": [false, true, false]}})", nullptr, {0, 0.7f}, 1},
	};
	for (const auto& row : rows) {
		release();
		zy::Entity& entity = player(row.metadata);
		settings(entity).camera.smoothing = {1, 1};
		if (row.key) *row.key = true;
		for (int i = 0; i < 60; ++i) {
			kbm::Mouse = pod::Vector2f{row.mouse.x / dt, row.mouse.y / dt};
			tick(entity);
			ASSERT_GT(view(entity).up.y, 0) << row.name << ": turned over at tick " << i + 1;
			ASSERT_LE(std::abs(elevationOf(view(entity))), limit + 1e-4f) << row.name << ", tick " << i + 1;
		}
		EXPECT_NEAR(elevationOf(view(entity)), row.sign * limit, 1e-4f) << row.name;
		// Back the other way: the first step counts whole.
		release();
		const bool inverted = settings(entity).camera.invert.y;
		kbm::Mouse = pod::Vector2f{0, (inverted ? -row.sign : row.sign) * 0.1f / dt};
		if (settings(entity).camera.fixed) {
			kbm::Mouse = pod::Vector2f{0, 0};
			(row.sign > 0 ? kbm::Down : kbm::Up) = true;
			settings(entity).movement.rotate = 0.1f / dt;
		}
		tick(entity);
		EXPECT_NEAR(elevationOf(view(entity)), row.sign * (limit - 0.1f), 1e-4f) << row.name << ", back";
		entity.queueDeletion();
	}

	// Set 89 degrees up by its document: Up keeps it there, Down brings it down.
	release();
	const std::string steep = fmt::format(R"({{"movement": {{"rotate": 1}}, "camera": {{"orientation": [{}, 0, 0, {}]}}}})", std::sin(-0.5f * 89 * 3.14159265f / 180),
		std::cos(0.5f * 89 * 3.14159265f / 180));
	zy::Entity& entity = player(steep);
	const float start = elevationOf(view(entity));
	ASSERT_NEAR(start, 89 * 3.14159265f / 180, 1e-4f);
	kbm::Up = true;
	tick(entity, 3);
	EXPECT_NEAR(elevationOf(view(entity)), start, 1e-4f);
	release();
	kbm::Down = true;
	tick(entity);
	EXPECT_NEAR(elevationOf(view(entity)), start - dt, 1e-4f);
}

// With strafe off the entity turns toward where it walks, by the angle between them x dt x 4 a
// tick, the sign from which side the direction lies on.
TEST_F(GameplayPlayer, WithoutStrafeTheEntityTurnsTowardItsWalk) {
	zy::Entity& right = player(R"({"movement": {"strafe": false}})");
	kbm::D = true;
	tick(right);
	const float first = std::acos(0.0f) * dt * 4;
	EXPECT_NEAR(yawOf(place(right).orientation), first, 1e-5f);
	tick(right);
	EXPECT_GT(yawOf(place(right).orientation), first);

	release();
	zy::Entity& left = player(R"({"movement": {"strafe": false}})");
	kbm::A = true;
	tick(left);
	EXPECT_NEAR(yawOf(place(left).orientation), -first, 1e-5f);

	// Walking straight on, or standing, turns nothing.
	release();
	zy::Entity& straight = player(R"({"movement": {"strafe": false}})");
	kbm::W = true;
	tick(straight, 3);
	kbm::W = false;
	tick(straight, 3);
	EXPECT_EQ(yawOf(place(straight).orientation), 0);
}

// On the floor (the ray from position + feet along floor hits a body): the horizontal velocity
// keeps friction of itself every tick, the vertical all of it; print names what was hit.
TEST_F(GameplayPlayer, OnTheFloorFrictionSlowsTheHorizontalVelocity) {
	floor();
	zy::Entity& entity = player(R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]},
		"movement": {"floored": {"print": true}}})");
	ASSERT_NE(entity.getComponent<pod::Physics>().body, nullptr);
	velocity(entity) = {1, 0.5f, -2};
	test::LogCapture log;
	for (int i = 1; i <= 4; ++i) {
		tick(entity);
		const float kept = std::pow(0.8f, static_cast<float>(i));
		expectNear(velocity(entity), {kept, 0.5f, -2 * kept}, "tick " + std::to_string(i));
	}
	std::size_t floored = 0;
	for (const auto& message : log.messages()) {
		if (!message.starts_with("Floored: Floor | ")) continue;
		++floored;
		EXPECT_NEAR(std::stof(message.substr(17)), 0.2f, 1e-4f) << message;
	}
	EXPECT_EQ(floored, 4u);

	// A stronger friction value from the document.
	zy::Entity& sticky = player(R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0], "friction": 0.5}})",
		{3, 1.7f, 0});
	velocity(sticky) = {1, 0, 0};
	tick(sticky);
	EXPECT_NEAR(velocity(sticky).x, 0.5f, 1e-6f);
}

// Jumping needs the floor and a press of Space: one jump a press however long it is held; a new
// press jumps at once, or as soon as 0.0625 s have passed since the last jump. The noclip key
// likewise toggles once a press, and not again within 0.25 s of the last toggle; it turns the
// body's gravity and collisions off and on and says so.
TEST_F(GameplayPlayer, JumpAndNoclipActOnceAPressAndAreDebounced) {
	floor();
	zy::Entity& entity = player(R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]}})");
	// Space per tick, and the vertical velocity after it (nothing steps the body: it stays floored).
	const std::vector<std::pair<bool, float>> ticks{{true, 8}, {true, 8}, {true, 8}, {true, 8}, {true, 8}, {true, 8}, {false, 8},
		// A new press long after the last jump, another 33 ms after that one: it waits out the 62.5 ms.
		{true, 16}, {false, 16}, {true, 16}, {true, 16}, {true, 24}, {true, 24}, {true, 24}};
	for (std::size_t i = 0; i < ticks.size(); ++i) {
		kbm::Space = ticks[i].first;
		tick(entity);
		EXPECT_EQ(velocity(entity).y, ticks[i].second) << "tick " << i + 1;
	}
	// In the air (no floor below) Space does nothing.
	release();
	zy::Entity& air = player(R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]}})", {100, 10, 0});
	kbm::Space = true;
	tick(air, 5);
	EXPECT_EQ(velocity(air).y, 0);

	release();
	test::LogCapture log;
	std::vector<int> toggles;
	// Held for 32 ticks, then pressed every other tick.
	for (int i = 1; i <= 82; ++i) {
		kbm::V = i <= 32 || (i % 2 == 0 && i > 33);
		const bool before = settings(entity).noclipped;
		tick(entity);
		if (settings(entity).noclipped != before) toggles.push_back(i);
	}
	// 16.667 ms a tick: 15 ticks make 250 ms.
	EXPECT_EQ(toggles, (std::vector<int>{1, 34, 50, 66, 82}));
	std::size_t enabled = 0, disabled = 0;
	for (const auto& message : log.messages()) {
		if (message.starts_with("Enabled noclip: Vector(")) ++enabled;
		if (message.starts_with("Disabled noclip: Vector(")) ++disabled;
	}
	EXPECT_EQ(enabled, 3u);
	EXPECT_EQ(disabled, 2u);
	// In noclip no floor ray is cast and Space lifts nothing without one.
	EXPECT_TRUE(settings(entity).noclipped);
	EXPECT_EQ(velocity(entity).y, 0);
}

// The body stepped by the physics world, frame by frame, at several frame rates: Space held for
// three seconds makes one jump as high as the impulse carries it (v^2 / 2g), then the player
// lands and stays on the floor.
TEST_F(GameplayPlayer, HeldSpaceJumpsOnceWhateverTheFrameRate) {
	floor();
	const float impulse = 8, g = 9.81f;
	float x = -15;
	for (const float rate : {10.0f, 30.0f, 60.0f, 144.0f}) {
		SCOPED_TRACE(std::to_string(rate) + " frames a second");
		release();
		zy::Entity& entity = player(sampleLikeBody, {x += 6, 1.7f, 0});
		const auto& y = place(entity).position.y;
		for (int i = 0; i < int(rate); ++i) steppedFrame(entity, 1 / rate);
		const float standing = y;
		ASSERT_NEAR(standing, 0.9f, 0.05f);
		kbm::Space = true;
		float peak = standing;
		int jumps = 0;
		bool landed = true;
		for (int i = 0; i < int(3 * rate); ++i) {
			steppedFrame(entity, 1 / rate);
			peak = std::max(peak, y);
			if (landed && y > standing + 0.5f) {
				++jumps;
				landed = false;
			}
			if (y < standing + 0.05f) landed = true;
		}
		EXPECT_EQ(jumps, 1);
		EXPECT_NEAR(peak - standing, impulse * impulse / (2 * g), 0.3f);
		EXPECT_NEAR(y, standing, 0.05f) << "back on the floor";
		entity.queueDeletion();
	}
}

// W held for 30 s of game time on the floor, the body stepped by the world as the engine steps it
// (the sample's 64 steps a frame at most): the walk covers move x 30 s within a tenth at 60
// frames a second as at 3.3 and at 1, where a frame runs 18 and 60 steps. (Contact friction took
// from the velocity at every step of a frame, and the floor's friction held a walk at 60 frames a
// second to 5/6 of its speed.)
TEST_F(GameplayPlayer, WalkingKeepsItsSpeedWhateverTheFrameRate) {
	namespace rp = ext::reactphysics;
	struct SampleSteps {
		std::uint32_t kept = rp::maxSteps;
		SampleSteps() { rp::maxSteps = 64; }
		~SampleSteps() { rp::maxSteps = kept; }
	} sampleSteps;
	floor(200);
	const float move = 4, seconds = 30;
	auto document = Json::parse(sampleLikeBody);
	document["movement"]["move"] = move;
	float x = -160;
	for (const float frame : {1.0f / 60.0f, 0.3f, 1.0f}) {
		SCOPED_TRACE(std::to_string(frame) + " s a frame");
		release();
		zy::Entity& entity = player(document.dump(), {x += 80, 1.7f, -150});
		const auto& at = place(entity).position;
		steppedFrame(entity, dt, 60);
		const float standing = at.y;
		ASSERT_NEAR(standing, 0.9f, 0.05f);
		const pod::Vector3f from = at;
		const pod::Vector3f forward = place(entity).forward;
		kbm::W = true;
		steppedFrame(entity, frame, static_cast<int>(std::lround(seconds / frame)));
		kbm::W = false;
		const pod::Vector3f walked = zy::vector::subtract(at, from);
		EXPECT_NEAR(zy::vector::dot(walked, forward), move * seconds, move * seconds / 10);
		EXPECT_NEAR(at.y, standing, 0.05f) << "on the floor";
		entity.queueDeletion();
	}
}

// Free flight moves the body, in the engine's default gravity mode (the planet pulls every body
// with mass) as in the world's: V, then Space held climbs steadily; released, the player stays
// where it is for ten seconds; V again, and it falls back onto the floor.
TEST_F(GameplayPlayer, FlightClimbsHoversAndLandsItsBody) {
	namespace rp = ext::reactphysics;
	floor();
	float x = -12;
	for (const auto mode : {rp::gravity::UNIVERSAL, rp::gravity::DEFAULT}) {
		SCOPED_TRACE(mode == rp::gravity::UNIVERSAL ? "universal gravity" : "the world's gravity");
		rp::gravity::mode = mode;
		release();
		zy::Entity& entity = player(sampleLikeBody, {x += 8, 1.7f, 0});
		const auto& y = place(entity).position.y;
		for (int i = 0; i < 60; ++i) steppedFrame(entity, dt);
		const float standing = y;
		ASSERT_NEAR(standing, 0.9f, 0.05f);

		kbm::V = true;
		steppedFrame(entity, dt);
		kbm::V = false;
		ASSERT_TRUE(settings(entity).noclipped);
		// Up at 8 x 4 m/s: by as much every frame, once the shown pose (a step behind the body's)
		// has caught up.
		kbm::Space = true;
		float last = y;
		for (int i = 0; i < 15; ++i) {
			steppedFrame(entity, dt);
			if (i >= 2) {
				EXPECT_NEAR(y - last, 32 * dt, 1e-3f) << "frame " << i + 1;
			}
			last = y;
		}
		kbm::Space = false;
		EXPECT_GT(y - standing, 6.0f);
		steppedFrame(entity, dt, 2);
		const float hovering = y;
		for (int i = 0; i < 600; ++i) {
			steppedFrame(entity, dt);
			ASSERT_NEAR(y, hovering, 1e-3f) << "frame " << i + 1;
		}

		kbm::V = true;
		steppedFrame(entity, dt);
		kbm::V = false;
		ASSERT_FALSE(settings(entity).noclipped);
		steppedFrame(entity, dt, 300);
		EXPECT_NEAR(y, standing, 0.05f) << "landed";
		entity.queueDeletion();
	}
}

// Escape while in control pauses: the menu becomes "paused", control goes, and one "menu:Open"
// for "pause" is called on the main thread once its queue runs, not on the ticking thread.
TEST_F(GameplayPlayer, EscapeOpensThePauseMenuOnTheMainThread) {
	zy::Entity& entity = player();
	std::vector<std::string> names;
	std::vector<bool> onMain;
	zy::hooks.addHook("menu:Open", [&](Json& payload) {
		names.push_back(payload["name"].as<std::string>());
		onMain.push_back(zy::thread::isMain());
	});
	kbm::Escape = true;
	// What a worker sees of the scene is what the main thread published last.
	zy::scene::getGraph(scene());
	std::thread worker([&] { tick(entity); });
	worker.join();
	EXPECT_TRUE(names.empty()) << "called on the ticking thread";
	EXPECT_EQ(settings(entity).menu, "paused");
	EXPECT_FALSE(settings(entity).control);
	tick(entity);
	zy::thread::process(zy::thread::get(zy::thread::mainThreadName));
	EXPECT_EQ(names, (std::vector<std::string>{"pause"}));
	EXPECT_EQ(onMain, (std::vector<bool>{true}));
	// Without control nothing moves, and the menu text goes once no "Gui: Menu" exists.
	kbm::W = true;
	tick(entity);
	EXPECT_EQ(velocity(entity).z, 0);
	EXPECT_EQ(settings(entity).menu, "");

	// "system:Control.%UID%" sets control, or toggles it without a boolean; the cursor's
	// visibility takes it away and gives it back.
	entity.callHook("system:Control.%UID%", Json{{"control", true}});
	EXPECT_TRUE(settings(entity).control);
	entity.callHook("system:Control.%UID%", Json::object());
	EXPECT_FALSE(settings(entity).control);
	zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{}, false});
	EXPECT_TRUE(settings(entity).control);
	zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{}, true});
	EXPECT_FALSE(settings(entity).control);
}

// The menu key toggles the menu: a press opens it, the next press closes it, however long each is
// held (a tick reads the key once, so a held key is many ticks of it).
TEST_F(GameplayPlayer, EachPressOfTheMenuKeyOpensOrClosesTheMenu) {
	zy::Entity& entity = player();
	int opened = 0;
	zy::Entity* menu = nullptr;
	// The scene's part: the menu entity appears under the scene when asked for.
	zy::hooks.addHook("menu:Open", [&](Json&) {
		++opened;
		menu = &scene().loadChild(zy::Serializer(Json::parse(R"({"name": "Gui: Menu"})")), true);
	});
	const auto frame = [&](bool escape) {
		kbm::Escape = escape;
		zy::scene::getGraph(scene());
		tick(entity);
		zy::thread::process(zy::thread::get(zy::thread::mainThreadName));
		// The scene's cursor follows the menu, and control with it.
		const bool shown = zy::Entity::globalFindByName("Gui: Menu") != nullptr;
		zy::hooks.call("window:Mouse.CursorVisibility", pod::payloads::windowMouseCursorVisibility{{}, shown});
	};
	const auto open = [&] { return zy::Entity::globalFindByName("Gui: Menu") != nullptr; };

	for (bool escape : {true, true, true}) frame(escape);
	EXPECT_EQ(opened, 1) << "held: one press";
	ASSERT_TRUE(open());
	EXPECT_FALSE(settings(entity).control);

	frame(false);
	EXPECT_TRUE(open());
	for (bool escape : {true, true, true}) frame(escape);
	EXPECT_FALSE(open()) << "the second press closes it";
	EXPECT_TRUE(menu->isMarked());
	EXPECT_TRUE(settings(entity).control) << "control comes back with the hidden cursor";
	EXPECT_EQ(settings(entity).menu, "");
	EXPECT_EQ(opened, 1) << "still held: not opened again";

	frame(false);
	frame(true);
	EXPECT_EQ(opened, 2) << "the third press opens it again";
}

// Mouse look: motion / 60 gathers, becomes pending look x sensitivity as soon as either axis
// moved, and the pending look is applied whole each tick while it shrinks by the smoothing (0
// counting as 1: once). Yaw turns the entity, pitch the camera; a step past a limit is undone, a
// NaN current angle has no limits, NaN limits refuse every step; invert flips an axis.
TEST_F(GameplayPlayer, MouseLookFollowsSensitivitySmoothingLimitsAndInvert) {
	struct Row {
		const char* name;
		std::string metadata;
		pod::Vector2f sensitivity, smoothing;
		std::vector<pod::Vector2f> mouse;  // per tick, in units of 60 (dt is 1/60 s)
		std::vector<pod::Vector2f> looked;  // yaw and pitch after each tick
	};
	const std::vector<Row> rows{
		{"sideways only", "{}", {1, 1}, {0, 0}, {{1, 0}, {0, 0}, {0, 0}}, {{1, 0}, {1, 0}, {1, 0}}},
		{"up only", "{}", {1, 1}, {0, 0}, {{0, 0.5f}}, {{0, 0.5f}}},
		{"sensitivity", "{}", {2, 0.5f}, {1, 1}, {{0.25f, 0.5f}}, {{0.5f, 0.25f}}},
		{"smoothing 1", "{}", {1, 1}, {1, 1}, {{0.5f, 0.25f}, {0, 0}}, {{0.5f, 0.25f}, {0.5f, 0.25f}}},
		{"smoothing 0.5", "{}", {1, 1}, {0.5f, 0.5f}, {{0.5f, 0.25f}, {0, 0}, {0, 0}}, {{0.5f, 0.25f}, {0.75f, 0.375f}, {0.875f, 0.4375f}}},
		{"limits", R"({"camera": {"limit": {"current": [0, 0, 0], "minima": [-0.5, -0.3, 0], "maxima": [0.5, 0.3, 0]}}})", {1, 1}, {1, 1},
			{{0.4f, 0.2f}, {0.4f, 0.2f}, {-0.4f, -0.2f}}, {{0.4f, 0.2f}, {0.4f, 0.2f}, {0, 0}}},
		{"NaN limits with a current angle", R"({"camera": {"limit": {"current": [0, 0, 0]}}})", {1, 1}, {1, 1}, {{0.4f, 0.2f}}, {{0, 0}}},
		{"NaN current angle", R"({"camera": {"limit": {"minima": [-0.1, -0.1, 0], "maxima": [0.1, 0.1, 0]}}})", {1, 1}, {1, 1}, {{0.4f, 0.2f}}, {{0.4f, 0.2f}}},
		{"inverted", R"({"camera": {"invert": [true, true, false]}})", {1, 1}, {1, 1}, {{0.4f, 0.2f}}, {{-0.4f, -0.2f}}},
	};
	for (const auto& row : rows) {
		release();
		zy::Entity& entity = player(row.metadata);
		settings(entity).camera.sensitivity = row.sensitivity;
		settings(entity).camera.smoothing = row.smoothing;
		for (std::size_t i = 0; i < row.mouse.size(); ++i) {
			kbm::Mouse = pod::Vector2f{row.mouse[i].x / dt, row.mouse[i].y / dt};
			tick(entity);
			EXPECT_NEAR(yawOf(place(entity).orientation), row.looked[i].x, 1e-4f) << row.name << ", tick " << i + 1;
			EXPECT_NEAR(pitchOf(view(entity).orientation), row.looked[i].y, 1e-4f) << row.name << ", tick " << i + 1;
		}
		entity.queueDeletion();
	}

	// Pending look holds the keys off; without control the mouse gathers nothing.
	release();
	zy::Entity& entity = player(R"({"movement": {"rotate": 2}})");
	settings(entity).camera.smoothing = {0.5f, 0.5f};
	kbm::Mouse = pod::Vector2f{0.5f / dt, 0};
	tick(entity);
	kbm::Mouse = pod::Vector2f{0, 0};
	kbm::Right = true;
	tick(entity);
	EXPECT_NEAR(yawOf(place(entity).orientation), 0.75f, 1e-4f);
	settings(entity).control = false;
	settings(entity).camera.pending = {0, 0};
	kbm::Right = false;
	kbm::Mouse = pod::Vector2f{0.5f / dt, 0.5f / dt};
	tick(entity, 2);
	EXPECT_NEAR(yawOf(place(entity).orientation), 0.75f, 1e-4f);
}

// The same mouse motion turns the view as far whatever the frame time: a slow frame is no
// larger turn.
TEST_F(GameplayPlayer, MouseLookTurnsByTheMotionWhateverTheFrameTime) {
	const pod::Vector2f motion{0.3f, 0.2f};
	for (const float frame : {1 / 60.0f, 1 / 6.8f, 1 / 4.5f, 1.0f}) {
		release();
		zy::Entity& entity = player();
		settings(entity).camera.smoothing = {1, 1};
		kbm::Mouse = motion;
		zy::time::delta = frame;
		ext::PlayerBehavior::tick(entity);
		EXPECT_NEAR(yawOf(place(entity).orientation), motion.x / 60, 1e-6f) << "a frame of " << frame << " s";
		EXPECT_NEAR(pitchOf(view(entity).orientation), motion.y / 60, 1e-6f) << "a frame of " << frame << " s";
		entity.queueDeletion();
	}
}

// Holding LControl crouches: the camera moves down by "crouch" when it starts and back up when
// it ends. In free flight LControl lowers the entity instead and Space (with the floor) lifts it.
TEST_F(GameplayPlayer, CrouchingMovesTheCameraOnce) {
	zy::Entity& entity = player(R"({"movement": {"crouch": 0.5}, "camera": {"position": [0, 0.25, 0]}})");
	kbm::LControl = true;
	tick(entity, 3);
	EXPECT_TRUE(settings(entity).crouching);
	EXPECT_FLOAT_EQ(view(entity).position.y, -0.25f);
	kbm::LControl = false;
	tick(entity, 2);
	EXPECT_FALSE(settings(entity).crouching);
	EXPECT_FLOAT_EQ(view(entity).position.y, 0.25f);

	// The default crouch is -1: the camera goes up by 1.
	zy::Entity& plain = player();
	kbm::LControl = true;
	tick(plain);
	EXPECT_FLOAT_EQ(view(plain).position.y, 1);

	// The sample's player crouches down.
	release();
	const auto sample = nlohmann::json::parse(zy::test::TemporaryFolder::get(ZY_TEST_SOURCE_DIR "/data/scenes/start/player.json"));
	zy::Entity& crouching = player(sample["metadata"].dump());
	const float eye = view(crouching).position.y;
	kbm::LControl = true;
	tick(crouching);
	EXPECT_LT(view(crouching).position.y, eye - 0.2f);

	release();
	zy::Entity& flying = player(R"({"physics": {"gravity": [0, 0, 0]}})");
	kbm::LControl = true;
	const float y = place(flying).position.y;
	tick(flying);
	EXPECT_NEAR(place(flying).position.y, y - 8 * dt * 4, 1e-5f);
	EXPECT_FALSE(settings(flying).crouching);
}

// A camera offset is turned with the entity and sits between the entity and the camera.
TEST_F(GameplayPlayer, TheCameraOffsetTurnsWithTheEntity) {
	zy::Entity& entity = player(R"({"camera": {"offset": [0, 0, 1]}, "movement": {"rotate": 1}})");
	kbm::Right = true;
	tick(entity, 30);
	const float yaw = 30 * dt;
	const auto& pivot = settings(entity).camera.pivot;
	EXPECT_EQ(view(entity).reference, &pivot);
	EXPECT_EQ(pivot.reference, &place(entity));
	expectNear(pivot.position, {std::sin(yaw), 0, std::cos(yaw)}, "pivot");
}

// The projection: perspective from "fov" (degrees), "clip" and "size", for every eye; an
// orthographic box from "settings" when "ortho" is set. A resize rebuilds it with the window's
// aspect, and an orthographic camera stays orthographic.
TEST_F(GameplayPlayer, TheProjectionFollowsTheDocumentAndResizes) {
	namespace vk = ext::vulkan;
	const auto savedWidth = vk::settings::width, savedHeight = vk::settings::height;
	zy::Entity& perspective = player(R"({"camera": {"settings": {"fov": 90, "clip": [0.5, 100], "size": [200, 100]}}})");
	const auto& camera = perspective.getComponent<zy::Camera>();
	const auto expected = zy::matrix::perspective(90 * 0.017453292f, 2.0f, 0.5f, 100);
	for (std::uint8_t eye = 0; eye < 6; ++eye) expectMatrix(camera.getProjection(eye), expected, "eye " + std::to_string(eye));

	const auto box = R"({"camera": {"ortho": true, "settings": {"left": -2, "right": 2, "bottom": -1, "top": 1, "near": 0, "far": 10}}})";
	zy::Entity& orthographic = player(box);
	pod::Matrix4f ortho = zy::matrix::identity();
	ortho[0] = 0.5f, ortho[5] = 1, ortho[10] = 0.2f, ortho[12] = 0, ortho[13] = 0, ortho[14] = 1;
	expectMatrix(orthographic.getComponent<zy::Camera>().getProjection(3), ortho, "orthographic");

	vk::settings::width = 300;
	vk::settings::height = 100;
	vk::states::resized = true;
	tick(perspective);
	tick(orthographic);
	vk::states::resized = false;
	expectMatrix(camera.getProjection(5), zy::matrix::perspective(90 * 0.017453292f, 3.0f, 0.5f, 100), "perspective after a resize");
	expectMatrix(orthographic.getComponent<zy::Camera>().getProjection(0), ortho, "orthographic after a resize");
	vk::settings::width = savedWidth;
	vk::settings::height = savedHeight;
}

// Footsteps (on OpenAL Soft's null output): walking on the floor plays one of the listed sounds
// from the start, at a pitch within 5 % of 1 (1.5 running) and the listed volume (half while
// crouching), not again while one plays. An empty list plays nothing and still walks.
TEST_F(GameplayPlayerSounds, WalkingOnTheFloorPlaysFootsteps) {
	ASSERT_TRUE(ext::al::initialized()) << "run with ALSOFT_DRIVERS=null";
	put("audio/step.ogg", test::oggTone(1, 22050, 1.0));
	floor();
	const std::string body = R"("physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]})";
	zy::Entity& entity = player("{" + body + R"(, "audio": {"footstep": {"list": ["/step.ogg"], "volume": 0.5}}})");
	auto& emitter = entity.getComponent<zy::MappedSoundEmitter>();
	tick(entity);
	EXPECT_FALSE(emitter.has("/step.ogg")) << "standing still";
	kbm::W = true;
	tick(entity);
	ASSERT_TRUE(emitter.has("/step.ogg"));
	auto& sound = emitter.get("/step.ogg");
	EXPECT_TRUE(sound.playing());
	EXPECT_NEAR(sound.getPitch(), 1.0f, 0.05f);
	EXPECT_FLOAT_EQ(sound.getVolume(), 0.5f);
	// While it plays it is not started again.
	sound.setPitch(2.0f);
	tick(entity, 3);
	EXPECT_FLOAT_EQ(sound.getPitch(), 2.0f);
	sound.stop();
	kbm::LShift = true;
	kbm::LControl = true;
	tick(entity);
	EXPECT_NEAR(sound.getPitch(), 1.5f, 0.05f);
	EXPECT_FLOAT_EQ(sound.getVolume(), 0.25f);

	release();
	zy::Entity& silent = player("{" + body + "}", {4, 1.7f, 0});
	zy::Entity& model = silent.loadChild(zy::Serializer(Json{{"name", "Player: Model"}}), true);
	model.getComponent<pod::Graph>();
	kbm::W = true;
	tick(silent);
	EXPECT_TRUE(silent.getComponent<zy::MappedSoundEmitter>().get().empty());
	EXPECT_EQ(animationsOf(model), (std::vector<std::string>{"walk"}));
}

// The model named "Player: Model" (with a graph) is asked every tick on the floor for "walk"
// while walking and "idle_wank" while standing; in the air, or without a graph, nothing.
TEST_F(GameplayPlayer, TheModelIsToldWhichAnimationToPlay) {
	floor();
	zy::Entity& entity = player(R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]}})");
	zy::Entity& model = entity.loadChild(zy::Serializer(Json{{"name", "Player: Model"}}), true);
	tick(entity);
	EXPECT_TRUE(animationsOf(model).empty()) << "no graph yet";
	model.getComponent<pod::Graph>();
	tick(entity);
	kbm::W = true;
	tick(entity);
	kbm::W = false;
	kbm::Space = true;
	tick(entity);
	EXPECT_EQ(animationsOf(model), (std::vector<std::string>{"idle_wank", "walk"}));
}

// Initialising announces the controller: "controller:Ready" with its uid, queued on itself.
TEST_F(GameplayPlayer, InitialisingQueuesControllerReady) {
	zy::Entity& entity = player();
	const auto& queue = metadata(entity).queue;
	const auto ready = std::find_if(queue.begin(), queue.end(), [](const auto& entry) { return entry.name == "controller:Ready"; });
	ASSERT_NE(ready, queue.end());
	EXPECT_EQ(ready->json["uid"].as<std::uint64_t>(), entity.getUid());
}

// Serialising writes every stored field under its path and reading it back gives the same
// metadata. Reading replaces the footstep list (a round trip through a script used to double
// it), leaving out entries that are not names, with a WARNING; a volume that is no number is 0.
TEST_F(GameplayPlayer, TheMetadataRoundTripsThroughItsDocument) {
	zy::Entity& entity = player(R"({"audio": {"footstep": {"list": ["/a.ogg", 3, "/b.ogg"], "volume": 0.7}},
		"movement": {"run": 4, "jump": [0, 5, 0], "floored": {"feet": [0, -1, 0]}}, "camera": {"limit": {"current": [0, 0, 0]}}})");
	auto& kept = settings(entity);
	EXPECT_EQ(kept.footstep.list, (zy::stl::vector<std::string>{"/a.ogg", "/b.ogg"}));
	EXPECT_FLOAT_EQ(kept.footstep.volume, 0.7f);

	// A script's getComponent / setComponent of "Metadata": serialise into the entity's document,
	// read it back.
	test::LogCapture log;
	for (int i = 0; i < 3; ++i) {
		entity.callHook("object:Serialize.%UID%");
		entity.callHook("object:Deserialize.%UID%");
	}
	EXPECT_EQ(kept.footstep.list, (zy::stl::vector<std::string>{"/a.ogg", "/b.ogg"}));
	EXPECT_FLOAT_EQ(kept.movement.run, 4);
	EXPECT_EQ(kept.movement.jump, (pod::Vector3f{0, 5, 0}));
	EXPECT_EQ(kept.floored.feet, (pod::Vector3f{0, -1, 0}));
	EXPECT_EQ(kept.camera.limit.current, (pod::Vector3f{0, 0, 0}));
	EXPECT_TRUE(std::isnan(kept.camera.limit.minima.x));
	EXPECT_TRUE(log.messages().empty()) << log.messages().front();

	const Json& document = stored(entity);
	EXPECT_EQ(document["system"]["menu"], "");
	EXPECT_EQ(document["system"]["control"], true);
	EXPECT_EQ(document["system"]["name"], "Player");
	EXPECT_EQ(document["physics"]["friction"].as<float>(), 0.8f);
	EXPECT_EQ(document["use"]["length"].as<float>(), 4.0f);
	EXPECT_EQ(document["audio"]["footstep"]["list"].size(), 2u);

	// The payload forms read and write the payload.
	Json payload = Json::parse(R"({"audio": {"footstep": {"list": ["/c.ogg", null], "volume": "loud"}}})");
	entity.callHook("object:Deserialize.%UID%", payload);
	EXPECT_EQ(kept.footstep.list, (zy::stl::vector<std::string>{"/c.ogg"}));
	EXPECT_EQ(kept.footstep.volume, 0);
	EXPECT_TRUE(log.has("Player Player (" + std::to_string(entity.getUid()) + "): audio.footstep.list[1] holds null, not a file name; left out"));
}

// Keys count while the window has the focus, the mouse always; a connected pad adds its
// buttons, triggers and stick (beyond 0.01) to the keys', X walking and crouching at once.
TEST_F(GameplayPlayer, InputsComeFromKeysAndAConnectedPad) {
	using ext::player::Keys;
	using ext::player::Pad;
	using ext::player::Roles;
	struct Row {
		const char* name;
		std::function<void(Keys&, Pad&)> set;
		bool focused, connected;
		std::function<bool(const Roles&)> holds;
	};
	const std::vector<Row> rows{
		{"W focused", [](Keys& k, Pad&) { k.W = true; }, true, false, [](const Roles& r) { return r.forward && !r.back; }},
		{"W unfocused", [](Keys& k, Pad&) { k.W = true; }, false, false, [](const Roles& r) { return !r.forward; }},
		{"mouse unfocused", [](Keys& k, Pad&) { k.mouse = {2, 3}; }, false, false, [](const Roles& r) { return zy::vector::equals(r.mouse, pod::Vector2f{2, 3}); }},
		{"pad up", [](Keys&, Pad& p) { p.up = true; }, true, true, [](const Roles& r) { return r.forward; }},
		{"pad ignored unconnected", [](Keys&, Pad& p) { p.up = true; }, true, false, [](const Roles& r) { return !r.forward; }},
		{"stick forward", [](Keys&, Pad& p) { p.stick = {0, -0.5f}; }, true, true, [](const Roles& r) { return r.forward && !r.back; }},
		{"stick back", [](Keys&, Pad& p) { p.stick = {0, 0.5f}; }, true, true, [](const Roles& r) { return r.back && !r.forward; }},
		{"stick right", [](Keys&, Pad& p) { p.stick = {0.02f, 0}; }, true, true, [](const Roles& r) { return r.right && !r.left; }},
		{"stick left", [](Keys&, Pad& p) { p.stick = {-0.02f, 0}; }, true, true, [](const Roles& r) { return r.left; }},
		{"stick within the dead zone", [](Keys& k, Pad& p) { p.stick = {0.005f, -0.005f}; k.A = true; }, true, true,
			[](const Roles& r) { return r.left && !r.right && !r.forward; }},
		{"triggers", [](Keys&, Pad& p) { p.leftTrigger = 0.3f; }, true, true, [](const Roles& r) { return r.turnLeft && !r.turnRight; }},
		{"right trigger", [](Keys&, Pad& p) { p.rightTrigger = 1; }, true, true, [](const Roles& r) { return r.turnRight; }},
		{"B runs", [](Keys&, Pad& p) { p.B = true; }, true, true, [](const Roles& r) { return r.run; }},
		{"X walks and crouches", [](Keys&, Pad& p) { p.X = true; }, true, true, [](const Roles& r) { return r.walk && r.crouch; }},
		{"A jumps", [](Keys&, Pad& p) { p.A = true; }, true, true, [](const Roles& r) { return r.jump; }},
		{"START pauses", [](Keys&, Pad& p) { p.START = true; }, true, true, [](const Roles& r) { return r.menu; }},
		{"pad while unfocused", [](Keys&, Pad& p) { p.START = true; }, false, true, [](const Roles& r) { return r.menu; }},
	};
	for (const auto& row : rows) {
		Keys keys;
		Pad pad;
		row.set(keys, pad);
		EXPECT_TRUE(row.holds(ext::player::roles(keys, row.focused, pad, row.connected))) << row.name;
	}

	// The engine has no pad back end: its pad values reach no tick.
	zy::Entity& entity = player();
	zy::inputs::controller::states::L_DPAD_UP = true;
	tick(entity);
	zy::inputs::controller::states::L_DPAD_UP = false;
	EXPECT_EQ(velocity(entity).z, 0);
	// Nor do keys while the window is not focused.
	spec::uni::Window::focused = false;
	kbm::W = true;
	tick(entity);
	EXPECT_EQ(velocity(entity).z, 0);
}

// A player without a body moves its own transform in its tick. The region and the scene's lights
// place by it as the frame began: a tick that carries it into another cell and next to another
// lamp reaches them with the next frame, as it reaches the picture.
TEST_F(GameplayPlayer, TheRegionAndTheLightsFollowThePlayerAsTheFrameBegan) {
	zy::Entity& entity = player(R"({"physics": {"gravity": [0, 0, 0]}, "movement": {"move": 20}})");
	auto readers = placeReaders();
	const pod::Vector3f start = place(entity).position;
	lamp(start);
	beginFrame();
	kbm::W = true;
	for (int i = 0; i < 600 && zy::vector::length(place(entity).position - start) < 15; ++i) tick(entity);
	const pod::Vector3f moved = place(entity).position;
	ASSERT_GE(zy::vector::length(moved - start), 15.0f);
	ASSERT_EQ(entity.getComponent<pod::Physics>().body, nullptr);
	lamp(moved);

	read(readers);
	EXPECT_TRUE(zy::vector::equals(regionCell(readers), ext::region::cellOf(start, {10, 10, 10}))) << zy::vector::toString(regionCell(readers));
	EXPECT_TRUE(zy::vector::equals(nearestLight(), start)) << zy::vector::toString(nearestLight());

	beginFrame();
	read(readers);
	EXPECT_TRUE(zy::vector::equals(regionCell(readers), ext::region::cellOf(moved, {10, 10, 10}))) << zy::vector::toString(regionCell(readers));
	EXPECT_TRUE(zy::vector::equals(nearestLight(), moved)) << zy::vector::toString(nearestLight());
}

// The same readers while a player without a body walks, then flies up, on a worker (run under
// ThreadSanitizer as well): the region keeps up with it.
TEST_F(GameplayPlayer, AWalkingAndFlyingPlayerWithoutABodyIsReadAsTheFrameBegan) {
	zy::Entity& entity = player(R"({"movement": {"move": 20}})");
	auto readers = placeReaders();
	lamp({0, 0, 0});
	lamp({0, 30, 0});
	tickOnAWorkerWhileReading(
		entity, 240,
		[](std::size_t i) {
			kbm::W = true;
			kbm::V = i == 120;
			kbm::Space = i > 120;
		},
		[&](zy::Entity&) {
			zy::time::current = zy::time::current.load() + dt;
			zy::scene::getCamera(zy::scene::getController(scene()));
			read(readers);
		});
	EXPECT_EQ(entity.getComponent<pod::Physics>().body, nullptr);
	EXPECT_TRUE(settings(entity).noclipped);
	const pod::Vector3f last = zy::scene::getTransform(entity).position;
	EXPECT_GT(last.y, 10.0f) << "it flew up";
	EXPECT_GT(std::hypot(last.x, last.z), 10.0f) << "it walked";
	beginFrame();
	read(readers);
	EXPECT_TRUE(zy::vector::equals(regionCell(readers), ext::region::cellOf(place(entity).position, {10, 10, 10})));
}
