// One fixed physics step of boxes dropped onto a static ground: the engine's frame
// (zy::physics::tick: components pushed in, one step, poses read back into entities) beside
// the same scene built and stepped on the library directly. Every run covers the same 300
// steps from the drop, so both see the fall, the landing and the boxes going to sleep.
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
		auto body = [&](const btVector3& at, const pod::Vector3f& half, float mass) {
			zy::Entity& entity = zy::instantiator::instantiate<zy::Entity>();
			entity.getComponent<pod::Transform<float>>().position = {at.x(), at.y(), at.z()};
			auto& physics = entity.getComponent<pod::Physics>();
			physics.mass = mass;
			physics.gravity = {0, -1, 0};
			scene.addChild(entity);
			entity.initialize();
			rp::create(entity, half);
		};
		body(btVector3(0, -0.5f, 0), {50, 0.5f, 50}, 0);
		for (int i = 0; i < n; ++i) body(boxPlace(i, n), {0.5f, 0.5f, 0.5f}, 1);

		for (auto _ : state) {
			benchClock += 16'667;
			zy::physics::tick(scene);
		}

		rp::terminate(scene);
		zy::scene::scenes.clear();
		scene.queueDeletion();
		zy::instantiator::collect();
		spec::time.setSource(nullptr);
	}

	void physicsRawStep(benchmark::State& state) {
		const int n = static_cast<int>(state.range(0));
		btDefaultCollisionConfiguration configuration;
		btCollisionDispatcher dispatcher(&configuration);
		btDbvtBroadphase broadphase;
		btSequentialImpulseConstraintSolver solver;
		btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
		world.setGravity(btVector3(0, -9.81f, 0));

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

		for (auto _ : state) world.stepSimulation(step, 0);
		for (auto& b : bodies) world.removeRigidBody(b.get());
	}
}

// Second argument: 0 the world's own gravity, 1 universal attraction (every pair of bodies).
BENCHMARK(physicsEngineStep)->Name("PhysicsStep/engine")->Args({100, 0})->Args({1000, 0})->Args({100, 1})->Args({1000, 1})
	->Iterations(steps)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsRawStep)->Name("PhysicsStep/raw")->Arg(100)->Arg(1000)->Iterations(steps)->Unit(benchmark::kMillisecond);
