// The player in a running engine: keys held through the X server walk its body over the ground
// a region streams in, frame by frame on a clock of 1/60 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <ext/behaviors/region/behavior.h>
#include <zy/engine/object/instantiator.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/time/frame_clock.h>

#include "support/assets.h"
#include "support/engine_run.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	using namespace std::chrono_literals;
	using Cells = std::set<std::tuple<int, int, int>>;

	// Cells of 2 units, one cell of reach: walking a few cells takes chunks away as well as
	// bringing new ones.
	constexpr const char* regionDocument = R"({"name": "Region", "behaviors": ["RegionBehavior"],
		"metadata": {"region": {"range": [1, 1, 1], "size": [2, 2, 2], "cooldown": 0.25}}})";
	// A capsule whose centre rests 0.9 above the ground it stands on, starting just above it.
	constexpr const char* playerDocument = R"({"name": "Player", "behaviors": ["PlayerBehavior"], "transform": {"position": [0.5, 1, 0.5]},
		"metadata": {"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1, "gravity": [0, -9.81, 0]},
			"movement": {"move": 4, "floored": {"feet": [0, -0.5, 0], "print": true}}}})";
	constexpr float standing = 0.9f;

	class X11Player : public test::EngineRun {
	protected:
		Display* observer = nullptr;
		std::unique_ptr<spec::win32::Window> window;
		std::unique_ptr<test::FakeClock> clock;
		KeyCode w = 0;

		void SetUp() override {
			if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
			for (int attempt = 0; attempt < 100 && !observer; ++attempt) {
				observer = XOpenDisplay(nullptr);
				if (!observer) std::this_thread::sleep_for(20ms);
			}
			ASSERT_NE(observer, nullptr);
			w = XKeysymToKeycode(observer, XK_w);
			test::EngineRun::SetUp();
			scene("Start", R"({"name": "Start", "assets": ["region.json", "player.json"], "metadata": {}})");
			folder.put("scenes/start/region.json", regionDocument);
			folder.put("scenes/start/player.json", playerDocument);
			std::filesystem::create_directories(folder.file("entities"));
			std::filesystem::create_directories(folder.file("textures"));
			folder.put("entities/region-chunk.json", R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"], "assets": ["/ground.png"], "metadata": {}})");
			folder.put("textures/ground.png", test::pngBytes(4, 4, 90));
		}
		void TearDown() override {
			if (observer) {
				XTestFakeKeyEvent(observer, w, False, CurrentTime);
				XSync(observer, False);
			}
			if (observer) test::EngineRun::TearDown();
			window.reset();
			clock.reset();
			if (observer) XCloseDisplay(observer);
		}

		// A shown window holding the keyboard focus, as the host's would.
		void focusedWindow() {
			window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{160, 120}, "player");
			window->setVisible(true);
			const auto deadline = std::chrono::steady_clock::now() + 10s;
			while (!window->hasFocus() && std::chrono::steady_clock::now() < deadline) {
				XWindowAttributes attributes{};
				XGetWindowAttributes(observer, window->getHandle(), &attributes);
				if (attributes.map_state == IsViewable) XSetInputFocus(observer, window->getHandle(), RevertToParent, CurrentTime);
				XSync(observer, False);
				window->pollEvents(false);
				std::this_thread::sleep_for(10ms);
			}
			ASSERT_TRUE(window->hasFocus());
		}

		void hold(bool down) {
			XTestFakeKeyEvent(observer, w, down ? True : False, CurrentTime);
			XSync(observer, False);
		}

		// One frame as the host runs it: inputs, then the engine; the clock moves on by `micros`.
		// The images asked for are loaded before the next frame, however slow the machine.
		void step(std::int64_t micros = 16'667) {
			clock->advance(micros);
			window->bufferInputs();
			window->pollEvents(false);
			frame();
			test::finishAssetJobs();
		}

		static zy::Entity& named(const char* name) {
			zy::Entity* found = zy::Entity::globalFindByName(name);
			if (!found) throw std::runtime_error(std::string("no entity ") + name);
			return *found;
		}
		static ext::RegionBehavior::Metadata& region() { return named("Region").getComponent<ext::RegionBehavior::Metadata>(); }
		static Cells cells() {
			Cells out;
			for (const auto& [cell, uid] : region().chunks) out.insert({cell.x, cell.y, cell.z});
			return out;
		}
		// Whether every chunk of the region stands in the world with its ground body.
		static bool groundMade() {
			if (region().chunks.empty()) return false;
			for (const auto& [cell, uid] : region().chunks) {
				zy::Entity* chunk = zy::instantiator::find(uid);
				if (!chunk || !chunk->hasComponent<pod::Physics>() || !chunk->getComponent<pod::Physics>().body) return false;
			}
			return true;
		}
		// The cells a region keeps around p after an update: those already there within its
		// reach, and the in-reach candidates of p's cell.
		static Cells expectedAfterUpdate(const Cells& before, const pod::Vector3f& p) {
			const auto& settings = region();
			const pod::Vector3f E = ext::region::extent(settings.range, settings.size);
			const auto within = [&](const ext::region::Cell& cell) {
				return zy::vector::length(zy::vector::subtract(ext::region::chunkPosition(cell, settings.size), p)) <= zy::vector::length(E);
			};
			Cells out;
			for (const auto& [x, y, z] : before)
				if (within({x, y, z})) out.insert({x, y, z});
			ext::region::forEachCandidate(ext::region::cellOf(p, settings.size), settings.range, [&](const ext::region::Cell& cell) {
				if (within(cell)) out.insert({cell.x, cell.y, cell.z});
			});
			return out;
		}
	};

	std::size_t floorings(const test::LogCapture& log) {
		std::size_t found = 0;
		for (const auto& message : log.messages()) found += message.starts_with("Floored: Chunk | ");
		return found;
	}
}

TEST_F(X11Player, WalksItsBodyOverTheGroundItsRegionStreams) {
	ASSERT_NO_FATAL_FAILURE(focusedWindow());
	clock = std::make_unique<test::FakeClock>(spec::time.getTime());
	bool chunksBeforeReady = true;
	zy::hooks.addHook("controller:Ready", [&](ext::json::Value&) { chunksBeforeReady = !region().chunks.empty(); });
	start();

	// The clock creeps (queued calls fall due, nothing falls far) until the ground's image is
	// loaded and its bodies are in the world.
	const auto deadline = std::chrono::steady_clock::now() + 60s;
	do {
		step(10);
		std::this_thread::sleep_for(1ms);
	} while (!(zy::Entity::globalFindByName("Region") && groundMade()) && std::chrono::steady_clock::now() < deadline);
	ASSERT_TRUE(groundMade()) << outputLog();
	EXPECT_FALSE(chunksBeforeReady);
	zy::Entity& player = named("Player");
	auto& physics = player.getComponent<pod::Physics>();
	auto& transform = player.getComponent<pod::Transform<float>>();
	ASSERT_NE(physics.body, nullptr);
	const Cells first = cells();
	EXPECT_EQ(first, expectedAfterUpdate({}, transform.position));

	// It lands and stands.
	for (int i = 0; i < 30; ++i) step();
	for (int i = 0; i < 120; ++i) {
		test::LogCapture log;
		step();
		EXPECT_EQ(floorings(log), 1u) << "frame " << i;
		EXPECT_NEAR(transform.position.y, standing, 0.05f) << "frame " << i;
	}
	EXPECT_EQ(cells(), first);

	// W held: each frame the velocity handed to the body is the walking formula applied to the
	// one read back from it, and the player goes forward at its speed.
	const pod::Vector3f forward = transform.forward;
	const pod::Vector3f origin = transform.position;
	hold(true);
	for (int i = 0; i < 30; ++i) {
		test::LogCapture log;
		step();
		const bool floored = floorings(log) == 1;
		EXPECT_TRUE(floored) << "frame " << i;
		const float friction = floored ? 0.8f : 1.0f, speed = 4, dt = zy::time::delta;
		const pod::Vector3f& read = physics.current.linear.velocity;
		const pod::Vector3f d = zy::vector::normalize(transform.forward);
		// Friction takes what the walk does not ask for: across it, against it, past its speed.
		const float along = std::fmax(0.0f, std::fmin(read.x * d.x + read.z * d.z, speed));
		const pod::Vector3f kept{d.x * along + (read.x - d.x * along) * friction, read.y, d.z * along + (read.z - d.z * along) * friction};
		const float add = std::fmin(speed * 10 * dt, std::fmax(0.0f, speed - zy::vector::dot(kept, d)));
		const pod::Vector3f expected = zy::vector::add(kept, zy::vector::multiply(d, add));
		for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_NEAR(physics.linear.velocity[axis], expected[axis], 1e-4f) << "frame " << i << " axis " << axis;
	}
	const float walked = zy::vector::dot(zy::vector::subtract(transform.position, origin), forward);
	EXPECT_GT(walked, 1.0f);
	EXPECT_NEAR(transform.position.y, standing, 0.05f);

	// On over more cells: every update after the cooldown drops the chunks out of reach and
	// adds the new cells', and the player stays on the ground it brings.
	int updates = 0;
	bool dropped = false, added = false;
	Cells before = cells();
	for (int i = 0; i < 240 && updates < 3; ++i) {
		const double cooled = region().next;
		step();
		const Cells now = cells();
		if (now == before) continue;
		EXPECT_EQ(now, expectedAfterUpdate(before, transform.position)) << "frame " << i;
		EXPECT_GT(zy::time::current, cooled) << "frame " << i;
		for (const auto& cell : before) dropped = dropped || !now.contains(cell);
		for (const auto& cell : now) added = added || !before.contains(cell);
		before = now;
		++updates;
	}
	hold(false);
	EXPECT_EQ(updates, 3);
	EXPECT_TRUE(dropped && added);
	EXPECT_NEAR(transform.position.y, standing, 0.05f);
	stop();
	EXPECT_EQ(outputLog().find("[ERROR]"), std::string::npos) << outputLog();
}
