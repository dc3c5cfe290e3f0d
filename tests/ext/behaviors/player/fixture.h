#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <ext/behaviors/player/behavior.h>
#include <ext/behaviors/player/debounce.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/platform/universal/window.h>
#include <zy/utils/camera/camera.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "engine/engine/object/load/fixture.h"
#include "support/fake_clock.h"

namespace test {
	// Players under a test scene (whose physics world is the default-mode one), ticked one frame
	// of 1/60 s at a time on a fake clock, with every input released and the window focused.
	class PlayerFixture : public zy::test::DocumentFixture {
	public:
		static constexpr float dt = 1.0f / 60.0f;

	protected:
		void SetUp() override {
			zy::test::DocumentFixture::SetUp();
			namespace rp = ext::reactphysics;
			savedMode = rp::gravity::mode;
			rp::gravity::mode = rp::gravity::DEFAULT;
			release();
			spec::uni::Window::focused = true;
			ext::player::noclipDebounce().reset();
			ext::player::jumpDebounce().reset();
			zy::time::delta = dt;
			rp::accumulator = 0;
		}
		void TearDown() override {
			release();
			spec::uni::Window::focused = false;
			zy::test::DocumentFixture::TearDown();
			ext::reactphysics::gravity::mode = savedMode;
			ext::reactphysics::accumulator = 0;
			// The "Main" record ticks made to queue on (the engine's own is made at start-up).
			if (zy::thread::has(zy::thread::mainThreadName)) zy::thread::destroy(zy::thread::get(zy::thread::mainThreadName));
		}

		static void release() {
			namespace kbm = zy::inputs::kbm::states;
			for (auto* key : {&kbm::W, &kbm::A, &kbm::S, &kbm::D, &kbm::Left, &kbm::Right, &kbm::Up, &kbm::Down, &kbm::LShift, &kbm::LAlt, &kbm::Space,
					 &kbm::LControl, &kbm::Escape, &kbm::V})
				*key = false;
			kbm::Mouse = pod::Vector2f{0, 0};
		}

		// A player from the document's "metadata" (gravity (0, -9.81, 0) unless "physics" says
		// otherwise), placed at `position`.
		zy::Entity& player(const std::string& metadata = "{}", const pod::Vector3f& position = {0, 1.7f, 0}) {
			ext::json::Value document = ext::json::Value::parse(metadata);
			if (!document.contains("physics")) document["physics"] = ext::json::Value::parse(R"({"gravity": [0, -9.81, 0]})");
			ext::json::Value entity = ext::json::Value::parse(R"({"name": "Player", "behaviors": ["PlayerBehavior"]})");
			entity["metadata"] = document;
			zy::Entity& made = scene().loadChild(zy::Serializer(entity), false);
			made.getComponent<pod::Transform<float>>().position = position;
			made.initialize();
			return made;
		}

		// A static box whose top is at y 0, `half` to each side.
		zy::Entity& floor(float half = 20) {
			ext::json::Value entity = ext::json::Value::parse(R"({"name": "Floor", "transform": {"position": [0, -0.5, 0]},
				"metadata": {"physics": {"type": "bounding box", "recenter": false, "mass": 0}}})");
			entity["metadata"]["physics"]["corner"] = ext::json::Value::parse(fmt::format("[{}, 0.5, {}]", half, half));
			return scene().loadChild(zy::Serializer(entity), true);
		}

		// A capsule like the sample's player: its centre rests 0.9 above the floor it stands on,
		// and its floor ray starts half a metre below the centre.
		static constexpr const char* sampleLikeBody = R"({"physics": {"type": "capsule", "radius": 0.4, "height": 1, "mass": 1,
			"gravity": [0, -9.81, 0]}, "movement": {"floored": {"feet": [0, -0.5, 0]}}})";

		// Frames as the engine runs them: the clock moves on, the physics world steps (its poses
		// read back into the transforms), then the player ticks.
		void steppedFrame(zy::Entity& entity, float seconds, int count = 1) {
			for (int i = 0; i < count; ++i) {
				clock.advance(static_cast<std::int64_t>(seconds * 1e6f + 0.5f));
				zy::time::delta = seconds;
				ext::reactphysics::tick(scene());
				ext::PlayerBehavior::tick(entity);
			}
		}

		// One frame: the clock moves on by dt and the player ticks.
		void tick(zy::Entity& entity, int count = 1) {
			for (int i = 0; i < count; ++i) {
				clock.advance(16'667);
				zy::time::delta = dt;
				ext::PlayerBehavior::tick(entity);
			}
		}

		// `turns` ticks of the player on a worker, `hold(i)` pressing the keys of tick i; after each
		// tick the main thread starts a frame and reads. The two take turns paced by counters that
		// order no memory (relaxed): nothing but the engine's own locking orders the tick's writes
		// before the read, so a race between them stays visible to ThreadSanitizer.
		void tickOnAWorkerWhileReading(zy::Entity& entity, std::size_t turns, const std::function<void(std::size_t)>& hold,
			const std::function<void(zy::Entity&)>& read) {
			// What a worker sees of the scene is what the main thread published last.
			zy::scene::getGraph(scene());
			std::atomic<std::size_t> ticks{0}, reads{0};
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			const auto await = [&](const std::atomic<std::size_t>& counter, std::size_t value) {
				while (counter.load(std::memory_order_relaxed) < value && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
			};
			std::thread worker([&] {
				for (std::size_t i = 0; i < turns; ++i) {
					await(reads, i);
					hold(i);
					tick(entity);
					ticks.store(i + 1, std::memory_order_relaxed);
				}
			});
			for (std::size_t i = 0; i < turns; ++i) {
				await(ticks, i + 1);
				zy::time::frame.fetch_add(1);
				read(entity);
				reads.store(i + 1, std::memory_order_relaxed);
			}
			worker.join();
			zy::time::frame.fetch_add(1);
		}

		static ext::PlayerBehavior::Metadata& settings(zy::Entity& entity) { return entity.getComponent<ext::PlayerBehavior::Metadata>(); }
		static pod::Vector3f& velocity(zy::Entity& entity) { return entity.getComponent<pod::Physics>().linear.velocity; }
		static pod::Transform<float>& place(zy::Entity& entity) { return entity.getComponent<pod::Transform<float>>(); }
		static pod::Transform<float>& view(zy::Entity& entity) { return entity.getComponent<zy::Camera>().getTransform(); }

		// The turn a transform made from the identity about the axis: the angle of its orientation.
		static float turned(const pod::Vector4f& q) { return 2 * std::atan2(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z), q.w); }

		FakeClock clock;

	private:
		ext::reactphysics::gravity::Mode savedMode{};
	};
}
