// One fixed physics step of boxes dropped onto a static ground: the engine's frame
// (zy::physics::tick: components pushed in, one step, poses read back into entities) beside
// the same scene built and stepped on the library directly. The raw loop does the least a
// game must do besides the step: it copies out the poses of the bodies that are awake, and in
// the universal mode it first pulls every pair of bodies (and the planet) together with
// forces, as the engine does. Every run covers the same 300 steps from the drop, so both see
// the fall, the landing and the boxes going to sleep; the counters "moving" (boxes still
// moving after the last step) and "height" (their mean height) show that both simulated the
// same thing.
//
// PhysicsStep/paired runs both scenes in one loop, a step of each in turn, and times each on
// the thread's own CPU clock: on a shared, loaded machine the load then weighs on both alike,
// and its "ratio" counter is the steadiest figure of the engine's overhead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/platform/time.h>
#include <zy/utils/time/frame_clock.h>

#include "support/thread_clock.h"

namespace {
	namespace rp = ext::reactphysics;
	constexpr int steps = 300;
	constexpr float fixedStep = 1.0f / 60.0f;

	// Box i of n: a square grid 1.5 m apart, 2 m up, over a ground 100 m wide.
	btVector3 boxPlace(int i, int n) {
		const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
		return btVector3(float(i % side) * 1.5f - side * 0.75f, 2.0f, float(i / side) * 1.5f - side * 0.75f);
	}

	void reportBoxes(benchmark::State& state, const char* prefix, int moving, double heights, int boxes) {
		state.counters[std::string(prefix) + "moving"] = moving;
		state.counters[std::string(prefix) + "height"] = heights / boxes;
	}

	// The clock moves one frame per read-out, so every tick runs exactly one step.
	std::atomic<std::int64_t> benchClock{0};

	// The scene through the engine: entities with physics components in the shared world.
	class EngineScene {
	public:
		EngineScene(int n, bool universal) {
			rp::gravity::mode = universal ? rp::gravity::UNIVERSAL : rp::gravity::DEFAULT;
			rp::globalStorage = true;
			spec::time.setSource([] { return benchClock.load(); });
			zy::time::timer.start();
			zy::time::current = 0;

			zy::scene::scenes.push_back(&m_scene);
			m_scene.initialize();
			body(btVector3(0, -0.5f, 0), {50, 0.5f, 50}, 0);
			for (int i = 0; i < n; ++i) m_boxes.push_back(body(boxPlace(i, n), {0.5f, 0.5f, 0.5f}, 1));
		}

		~EngineScene() {
			rp::terminate(m_scene);
			zy::scene::scenes.clear();
			m_scene.queueDeletion();
			zy::instantiator::collect();
			spec::time.setSource(nullptr);
		}

		void step() {
			benchClock += 16'667;
			zy::physics::tick(m_scene);
		}

		void report(benchmark::State& state, const char* prefix = "") const {
			int moving = 0;
			double heights = 0;
			for (const pod::Physics* box : m_boxes) {
				const auto& v = box->linear.velocity;
				moving += v.x != 0 || v.y != 0 || v.z != 0 || box->rotational.velocity.w != 0;
				heights += box->current.transform.position.y;
			}
			reportBoxes(state, prefix, moving, heights, static_cast<int>(m_boxes.size()));
		}

	private:
		pod::Physics* body(const btVector3& at, const pod::Vector3f& half, float mass) {
			zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
			entity.getComponent<pod::Transform<float>>().position = {at.x(), at.y(), at.z()};
			auto& physics = entity.getComponent<pod::Physics>();
			physics.mass = mass;
			physics.gravity = {0, -1, 0};
			m_scene.addChild(entity);
			entity.initialize();
			return rp::create(entity, half);
		}

		zy::Scene& m_scene = zy::instantiator::instantiate<zy::Scene>();
		std::vector<pod::Physics*> m_boxes;
	};

	// What the universal mode adds to every frame, written straight against the library: each
	// pair of bodies with mass, and each of them with the planet, pull each other.
	void attract(std::vector<btRigidBody*>& bodies) {
		constexpr double constant = 6.67408e-11, planetMass = 5.972189887e24;
		const btVector3 planet(0, -6371000, 0);
		auto pull = [&](const btVector3& from, double massFrom, const btVector3& to, double massTo) {
			const btVector3 d = to - from;
			const double distance2 = d.length2();
			return d * btScalar(constant * massFrom * massTo / distance2 / std::sqrt(distance2));
		};
		for (std::size_t i = 0; i < bodies.size(); ++i) {
			const btVector3 at = bodies[i]->getCenterOfMassPosition();
			const double mass = 1 / bodies[i]->getInvMass();
			bodies[i]->applyCentralForce(-pull(planet, planetMass, at, mass));
			for (std::size_t j = i + 1; j < bodies.size(); ++j) {
				const btVector3 force = pull(at, mass, bodies[j]->getCenterOfMassPosition(), 1 / bodies[j]->getInvMass());
				bodies[i]->applyCentralForce(force);
				bodies[j]->applyCentralForce(-force);
			}
		}
	}

	// The same scene on the library directly.
	class RawScene {
	public:
		RawScene(int n, bool universal)
			: m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_solver, &m_configuration), m_universal(universal) {
			m_world.setGravity(btVector3(0, universal ? 0 : -9.81f, 0));
			body(btVector3(0, -0.5f, 0), btVector3(50, 0.5f, 50), 0);
			for (int i = 0; i < n; ++i) body(boxPlace(i, n), btVector3(0.5f, 0.5f, 0.5f), 1);
			for (int i = 1; i <= n; ++i) m_boxes.push_back(m_bodies[i].get());
			m_poses.resize(m_bodies.size());
		}

		~RawScene() {
			for (auto& b : m_bodies) m_world.removeRigidBody(b.get());
		}

		void step() {
			if (m_universal) attract(m_boxes);
			m_world.stepSimulation(fixedStep, 0);
			for (std::size_t i = 0; i < m_bodies.size(); ++i) {
				if (!m_bodies[i]->isActive()) continue;
				const btTransform& pose = m_bodies[i]->getWorldTransform();
				m_poses[i] = {pose.getOrigin(), pose.getRotation()};
			}
			benchmark::DoNotOptimize(m_poses.data());
		}

		void report(benchmark::State& state, const char* prefix = "") const {
			int moving = 0;
			double heights = 0;
			for (const btRigidBody* box : m_boxes) {
				moving += !box->getLinearVelocity().isZero() || !box->getAngularVelocity().isZero();
				heights += box->getWorldTransform().getOrigin().y();
			}
			reportBoxes(state, prefix, moving, heights, static_cast<int>(m_boxes.size()));
		}

	private:
		struct Pose {
			btVector3 position;
			btQuaternion orientation;
		};

		void body(const btVector3& at, const btVector3& half, float mass) {
			m_shapes.push_back(std::make_unique<btBoxShape>(half));
			btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, m_shapes.back().get(), btVector3(0, 0, 0));
			m_bodies.push_back(std::make_unique<btRigidBody>(info));
			m_bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
			m_bodies.back()->setRestitution(0);
			m_world.addRigidBody(m_bodies.back().get(), 0xFF, 0xFF);
		}

		btDefaultCollisionConfiguration m_configuration;
		btCollisionDispatcher m_dispatcher;
		btDbvtBroadphase m_broadphase;
		btSequentialImpulseConstraintSolver m_solver;
		btDiscreteDynamicsWorld m_world;
		bool m_universal;
		std::vector<std::unique_ptr<btCollisionShape>> m_shapes;
		std::vector<std::unique_ptr<btRigidBody>> m_bodies;
		std::vector<btRigidBody*> m_boxes;
		std::vector<Pose> m_poses;
	};

	void physicsEngineStep(benchmark::State& state) {
		EngineScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
		for (auto _ : state) scene.step();
		scene.report(state);
	}

	void physicsRawStep(benchmark::State& state) {
		RawScene scene(static_cast<int>(state.range(0)), state.range(1) != 0);
		for (auto _ : state) scene.step();
		scene.report(state);
	}

	void physicsPairedStep(benchmark::State& state) {
		const int n = static_cast<int>(state.range(0));
		const bool universal = state.range(1) != 0;
		EngineScene engine(n, universal);
		RawScene raw(n, universal);
		double engineTime = 0, rawTime = 0;
		bool engineFirst = true;
		auto timed = [](auto& scene, double& total) {
			const double start = bench::threadSeconds();
			scene.step();
			total += bench::threadSeconds() - start;
		};
		for (auto _ : state) {
			// Taking turns at going first: the second of the two runs on slightly warmer caches.
			if (engineFirst) timed(engine, engineTime);
			timed(raw, rawTime);
			if (!engineFirst) timed(engine, engineTime);
			engineFirst = !engineFirst;
		}
		state.counters["engine_ms"] = engineTime * 1e3 / double(state.iterations());
		state.counters["raw_ms"] = rawTime * 1e3 / double(state.iterations());
		state.counters["ratio"] = rawTime > 0 ? engineTime / rawTime : 0;
		engine.report(state, "engine_");
		raw.report(state, "raw_");
	}
}

// Second argument: 0 the world's own gravity, 1 universal attraction (every pair of bodies).
BENCHMARK(physicsEngineStep)->Name("PhysicsStep/engine")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsRawStep)->Name("PhysicsStep/raw")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsPairedStep)->Name("PhysicsStep/paired")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
