// One fixed physics step of boxes dropped onto a static ground: the engine's frame
// (zy::physics::tick: components pushed in, one step, poses read back into entities) beside
// the same scene built and stepped on the library directly. The raw loop does the least a
// game must do besides the step: it copies out the poses of the bodies that are awake, and in
// the universal mode it first pulls every pair of bodies (and the planet) together with
// forces, as the engine does. Every run covers the same 300 steps from the drop, so both see
// the fall, the landing and the boxes going to sleep; the counters "moving" (boxes still
// moving after the last step) and "height" (their mean height) show that both simulated the
// same thing.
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

namespace {
	namespace rp = ext::reactphysics;
	constexpr int steps = 300;
	constexpr float step = 1.0f / 60.0f;

	// Box i of n: a square grid 1.5 m apart, 2 m up, over a ground 100 m wide.
	btVector3 boxPlace(int i, int n) {
		const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
		return btVector3(float(i % side) * 1.5f - side * 0.75f, 2.0f, float(i / side) * 1.5f - side * 0.75f);
	}

	void reportBoxes(benchmark::State& state, int moving, double heights, int boxes) {
		state.counters["moving"] = moving;
		state.counters["height"] = heights / boxes;
	}

	// The clock moves one frame per read-out, so every tick runs exactly one step.
	std::atomic<std::int64_t> benchClock{0};

	void physicsEngineStep(benchmark::State& state) {
		const int n = static_cast<int>(state.range(0));
		rp::gravity::mode = state.range(1) ? rp::gravity::UNIVERSAL : rp::gravity::DEFAULT;
		rp::globalStorage = true;
		spec::time.setSource([] { return benchClock.load(); });
		zy::time::timer.start();
		zy::time::current = 0;

		zy::Scene& scene = zy::instantiator::instantiate<zy::Scene>();
		zy::scene::scenes.push_back(&scene);
		scene.initialize();
		std::vector<pod::Physics*> boxes;
		auto body = [&](const btVector3& at, const pod::Vector3f& half, float mass) {
			zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
			entity.getComponent<pod::Transform<float>>().position = {at.x(), at.y(), at.z()};
			auto& physics = entity.getComponent<pod::Physics>();
			physics.mass = mass;
			physics.gravity = {0, -1, 0};
			scene.addChild(entity);
			entity.initialize();
			return rp::create(entity, half);
		};
		body(btVector3(0, -0.5f, 0), {50, 0.5f, 50}, 0);
		for (int i = 0; i < n; ++i) boxes.push_back(body(boxPlace(i, n), {0.5f, 0.5f, 0.5f}, 1));

		for (auto _ : state) {
			benchClock += 16'667;
			zy::physics::tick(scene);
		}

		int moving = 0;
		double heights = 0;
		for (const pod::Physics* box : boxes) {
			const auto& v = box->linear.velocity;
			moving += v.x != 0 || v.y != 0 || v.z != 0 || box->rotational.velocity.w != 0;
			heights += box->current.transform.position.y;
		}
		reportBoxes(state, moving, heights, n);

		rp::terminate(scene);
		zy::scene::scenes.clear();
		scene.queueDeletion();
		zy::instantiator::collect();
		spec::time.setSource(nullptr);
	}

	struct Pose {
		btVector3 position;
		btQuaternion orientation;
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

	void physicsRawStep(benchmark::State& state) {
		const int n = static_cast<int>(state.range(0));
		const bool universal = state.range(1) != 0;
		btDefaultCollisionConfiguration configuration;
		btCollisionDispatcher dispatcher(&configuration);
		btDbvtBroadphase broadphase;
		btSequentialImpulseConstraintSolver solver;
		btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
		world.setGravity(btVector3(0, universal ? 0 : -9.81f, 0));

		std::vector<std::unique_ptr<btCollisionShape>> shapes;
		std::vector<std::unique_ptr<btRigidBody>> bodies;
		auto body = [&](const btVector3& at, const btVector3& half, float mass) {
			shapes.push_back(std::make_unique<btBoxShape>(half));
			btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), btVector3(0, 0, 0));
			bodies.push_back(std::make_unique<btRigidBody>(info));
			bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
			bodies.back()->setRestitution(0);
			world.addRigidBody(bodies.back().get(), 0xFF, 0xFF);
		};
		body(btVector3(0, -0.5f, 0), btVector3(50, 0.5f, 50), 0);
		for (int i = 0; i < n; ++i) body(boxPlace(i, n), btVector3(0.5f, 0.5f, 0.5f), 1);
		std::vector<btRigidBody*> boxes;
		for (int i = 1; i <= n; ++i) boxes.push_back(bodies[i].get());
		std::vector<Pose> poses(bodies.size());

		for (auto _ : state) {
			if (universal) attract(boxes);
			world.stepSimulation(step, 0);
			for (std::size_t i = 0; i < bodies.size(); ++i) {
				if (!bodies[i]->isActive()) continue;
				const btTransform& pose = bodies[i]->getWorldTransform();
				poses[i] = {pose.getOrigin(), pose.getRotation()};
			}
			benchmark::DoNotOptimize(poses.data());
		}

		int moving = 0;
		double heights = 0;
		for (const btRigidBody* box : boxes) {
			moving += !box->getLinearVelocity().isZero() || !box->getAngularVelocity().isZero();
			heights += box->getWorldTransform().getOrigin().y();
		}
		reportBoxes(state, moving, heights, n);
		for (auto& b : bodies) world.removeRigidBody(b.get());
	}
}

// Second argument: 0 the world's own gravity, 1 universal attraction (every pair of bodies).
BENCHMARK(physicsEngineStep)->Name("PhysicsStep/engine")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsRawStep)->Name("PhysicsStep/raw")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
