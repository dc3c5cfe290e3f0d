// One refresh of the physics debug lines over a field of boxes: the engine's
// (ext::reactphysics::debugDraw::refresh: the world's debug output, colours mapped through the
// table, copied into the line mesh) beside the library's own debugDrawWorld into a plain vector
// of the raw floats it hands out. Without a device the engine's refresh stops at the mesh, so
// both sides do the CPU work of a refresh and nothing else. The counter "vertices" shows that
// both drew the same outlines and bounding boxes.
//
// PhysicsLines/paired refreshes both in one loop, in turns, each timed on the thread's own CPU
// clock; its "ratio" counter is the figure to read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include <engine/src/ext/reactphysics/bullet.h>
#include <engine/src/ext/reactphysics/debug_lines.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/debug_draw.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/ext/reactphysics/settings.h>

#include "support/thread_clock.h"

namespace {
	// Box i of n: a square grid 1.5 m apart, resting on a ground 100 m wide.
	btVector3 lineBoxPlace(int i, int n) {
		const int side = static_cast<int>(std::ceil(std::sqrt(double(n))));
		return btVector3(float(i % side) * 1.5f - side * 0.75f, 0.5f, float(i / side) * 1.5f - side * 0.75f);
	}

	// The boxes in a scene's world through the engine, made with the debug lines on.
	class EngineLines {
	public:
		explicit EngineLines(int n) {
			namespace rp = ext::reactphysics;
			m_enabled = rp::debugDraw::enabled;
			rp::debugDraw::enabled = true;
			rp::globalStorage = true;
			zy::scene::scenes.push_back(m_scene.get());
			rp::initialize(*m_scene);
			body(btVector3(0, -0.5f, 0), {50, 0.5f, 50});
			for (int i = 0; i < n; ++i) body(lineBoxPlace(i, n), {0.5f, 0.5f, 0.5f});
		}

		~EngineLines() {
			m_entities.clear();
			ext::reactphysics::terminate(*m_scene);
			zy::scene::scenes.clear();
			m_scene.reset();
			ext::reactphysics::debugDraw::enabled = m_enabled;
		}

		void refresh() {
			if (!ext::reactphysics::debugDraw::refresh(*m_scene)) m_failed = true;
		}

		void report(benchmark::State& state, const char* prefix) {
			ext::reactphysics::detail::WorldLock world = ext::reactphysics::detail::WorldLock::slot(*m_scene);
			const std::size_t count = world && world->debugLines ? world->debugLines->mesh.vertex.count : 0;
			state.counters[std::string(prefix) + "vertices"] = double(count);
			if (m_failed) state.SkipWithError("the engine's refresh found no lines");
		}

	private:
		void body(const btVector3& at, const pod::Vector3f& half) {
			m_entities.push_back(std::make_unique<zy::Entity>());
			zy::Entity& made = *m_entities.back();
			made.getComponent<pod::Transform<float>>().position = {at.x(), at.y(), at.z()};
			m_scene->addChild(made);
			made.initialize();
			made.getComponent<pod::Physics>().mass = 0;
			ext::reactphysics::create(made, half);
		}

		std::unique_ptr<zy::Scene> m_scene = std::make_unique<zy::Scene>();
		std::vector<std::unique_ptr<zy::Entity>> m_entities;
		bool m_enabled = false;
		bool m_failed = false;
	};

	// What a program on the library alone keeps: the floats it is handed.
	struct RawLineVertex {
		float position[3];
		float color[3];
	};

	class RawLineDrawer final : public btIDebugDraw {
	public:
		void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override {
			vertices.push_back({{from.x(), from.y(), from.z()}, {color.x(), color.y(), color.z()}});
			vertices.push_back({{to.x(), to.y(), to.z()}, {color.x(), color.y(), color.z()}});
		}
		void drawContactPoint(const btVector3&, const btVector3&, btScalar, int, const btVector3&) override {}
		void reportErrorWarning(const char*) override {}
		void draw3dText(const btVector3&, const char*) override {}
		void setDebugMode(int) override {}
		int getDebugMode() const override { return DBG_DrawWireframe | DBG_DrawAabb; }

		std::vector<RawLineVertex> vertices;
	};

	// The same boxes in a world made directly.
	class RawLines {
	public:
		explicit RawLines(int n) : m_dispatcher(&m_configuration), m_world(&m_dispatcher, &m_broadphase, &m_solver, &m_configuration) {
			m_world.setDebugDrawer(&m_drawer);
			body(btVector3(0, -0.5f, 0), btVector3(50, 0.5f, 50));
			for (int i = 0; i < n; ++i) body(lineBoxPlace(i, n), btVector3(0.5f, 0.5f, 0.5f));
		}

		~RawLines() {
			for (auto& b : m_bodies) m_world.removeRigidBody(b.get());
		}

		void refresh() {
			m_drawer.vertices.clear();
			m_world.debugDrawWorld();
			benchmark::DoNotOptimize(m_drawer.vertices.data());
		}

		void report(benchmark::State& state, const char* prefix) const {
			state.counters[std::string(prefix) + "vertices"] = double(m_drawer.vertices.size());
		}

	private:
		void body(const btVector3& at, const btVector3& half) {
			m_shapes.push_back(std::make_unique<btBoxShape>(half));
			btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, m_shapes.back().get(), btVector3(0, 0, 0));
			m_bodies.push_back(std::make_unique<btRigidBody>(info));
			m_bodies.back()->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
			m_world.addRigidBody(m_bodies.back().get());
		}

		btDefaultCollisionConfiguration m_configuration;
		btCollisionDispatcher m_dispatcher;
		btDbvtBroadphase m_broadphase;
		btSequentialImpulseConstraintSolver m_solver;
		btDiscreteDynamicsWorld m_world;
		RawLineDrawer m_drawer;
		std::vector<std::unique_ptr<btCollisionShape>> m_shapes;
		std::vector<std::unique_ptr<btRigidBody>> m_bodies;
	};

	void physicsLinesEngine(benchmark::State& state) {
		EngineLines lines(static_cast<int>(state.range(0)));
		for (auto _ : state) lines.refresh();
		lines.report(state, "");
	}

	void physicsLinesRaw(benchmark::State& state) {
		RawLines lines(static_cast<int>(state.range(0)));
		for (auto _ : state) lines.refresh();
		lines.report(state, "");
	}

	void physicsLinesPaired(benchmark::State& state) {
		const int n = static_cast<int>(state.range(0));
		EngineLines engine(n);
		RawLines raw(n);
		double engineTime = 0, rawTime = 0;
		bool engineFirst = true;
		auto timed = [](auto& lines, double& total) {
			const double start = bench::threadSeconds();
			lines.refresh();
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

BENCHMARK(physicsLinesEngine)->Name("PhysicsLines/engine")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsLinesRaw)->Name("PhysicsLines/raw")->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(physicsLinesPaired)->Name("PhysicsLines/paired")->Arg(1000)->Unit(benchmark::kMillisecond);
