#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/time/frame_clock.h>

namespace test {
	// A current scene with a world of its own making, the physics settings at their defaults
	// (restored afterwards) and entities that live until the test ends.
	class PhysicsWorld : public ::testing::Test {
	protected:
		static constexpr float step = 1.0f / 60.0f;

		void SetUp() override {
			namespace rp = ext::reactphysics;
			saved = {rp::timescale, rp::interpolate, rp::shared, rp::globalStorage, rp::maxSteps, rp::gravity::mode, rp::gravity::constant,
				zy::time::delta.load()};
			rp::timescale = step;
			rp::interpolate = true;
			rp::shared = true;
			rp::globalStorage = true;
			rp::maxSteps = 8;
			rp::gravity::mode = rp::gravity::DEFAULT;
			rp::gravity::constant = 6.67408e-11f;
			rp::accumulator = 0;
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			scene = std::make_unique<zy::Scene>();
			zy::scene::scenes.push_back(scene.get());
		}

		void TearDown() override {
			namespace rp = ext::reactphysics;
			entities.clear();
			if (scene) rp::terminate(*scene);
			zy::scene::scenes.clear();
			scene.reset();
			zy::hooks.removeHooks();
			rp::timescale = saved.timescale;
			rp::interpolate = saved.interpolate;
			rp::shared = saved.shared;
			rp::globalStorage = saved.globalStorage;
			rp::maxSteps = saved.maxSteps;
			rp::gravity::mode = saved.mode;
			rp::gravity::constant = saved.constant;
			rp::accumulator = 0;
			zy::time::delta = saved.delta;
		}

		// The world, made after the settings a test chose.
		void makeWorld() { ext::reactphysics::initialize(*scene); }

		// An initialised entity at a position, child of the scene.
		zy::Entity& entity(const pod::Vector3f& position = {0, 0, 0}) {
			entities.push_back(std::make_unique<zy::Entity>());
			zy::Entity& made = *entities.back();
			made.getComponent<pod::Transform<float>>().position = position;
			scene->addChild(made);
			made.initialize();
			return made;
		}

		// A box body; gravity (0, -1, 0) lets the world's gravity act in the default mode.
		pod::Physics& box(const pod::Vector3f& position, float mass, const pod::Vector3f& half = {0.5f, 0.5f, 0.5f},
			const pod::Vector3f& gravity = {0, -1, 0}) {
			zy::Entity& made = entity(position);
			auto& physics = made.getComponent<pod::Physics>();
			physics.mass = mass;
			physics.gravity = gravity;
			return *ext::reactphysics::create(made, half);
		}

		// One frame of the given length through the world.
		void frame(float delta) {
			zy::time::delta = delta;
			ext::reactphysics::tick(*scene);
		}
		void frames(int count, float delta = step) {
			for (int i = 0; i < count; ++i) frame(delta);
		}

		static pod::Vector3f& position(pod::Physics& physics) { return physics.object->getComponent<pod::Transform<float>>().position; }

		std::unique_ptr<zy::Scene> scene;
		std::vector<std::unique_ptr<zy::Entity>> entities;

	private:
		struct {
			float timescale;
			bool interpolate, shared, globalStorage;
			std::uint32_t maxSteps;
			ext::reactphysics::gravity::Mode mode;
			float constant;
			float delta;
		} saved{};
	};
}
