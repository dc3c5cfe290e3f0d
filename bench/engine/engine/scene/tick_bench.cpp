// One scene frame over 1k, 10k and 100k entities that each carry a trivial multithreaded
// behavior besides the object behavior, with no workers (everything on the caller) and with
// three, beside a hand-written loop; and the same frame with a behavior that works a
// microsecond per entity, where three workers should pay off.
//
// The hand-written loop is the least a frame of these entities does: the clock step, then for
// each listed entity its object tick and its trivial tick, called directly from a list taken
// once. It does not step physics, hand over finished asset loads, look at the entity list for
// changes, catch a tick's exception or run the graph's tick, all of which the scene's frame does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	struct Trivial {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) { benchmark::DoNotOptimize(entity.getUid()); }
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// Dependent arithmetic: a step of a linear congruential generator.
	std::uint64_t work(std::uint64_t x, std::int64_t steps) {
		for (std::int64_t i = 0; i < steps; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
		return x;
	}

	// The steps that take a microsecond on this machine: the fastest of a few timings, as the
	// least disturbed by other work.
	std::int64_t stepsPerMicrosecond() {
		static const std::int64_t steps = [] {
			constexpr std::int64_t trial = 1'000'000;
			double fastest = 1e9;
			for (int round = 0; round < 5; ++round) {
				const auto start = std::chrono::steady_clock::now();
				benchmark::DoNotOptimize(work(std::uint64_t(round), trial));
				fastest = std::min(fastest, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
			}
			return std::max<std::int64_t>(1, static_cast<std::int64_t>(1000.0 * trial / fastest));
		}();
		return steps;
	}

	// A microsecond of arithmetic per call.
	struct Busy {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) { benchmark::DoNotOptimize(work(entity.getUid(), stepsPerMicrosecond())); }
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// A loaded scene of that many entities under its root, with that many unpaced workers; the
	// scene, its entities and the workers go at the end of the benchmark.
	class BenchScene {
	public:
		BenchScene(std::int64_t entities, std::int32_t workers, const pod::Behavior& behavior = zy::behavior::record<Trivial>()) : savedWorkers(zy::thread::workers), savedLimiter(zy::thread::limiter) {
			zy::thread::terminate();
			zy::thread::workers = workers;
			zy::thread::limiter = 0;
			zy::thread::detail::forgetWorkerCount();
			scene = &zy::scene::loadScene("Bench", zy::Serializer(ext::json::Value{{"name", "Bench"}}));
			for (std::int64_t i = 0; i < entities; ++i) {
				zy::Entity& entity = *zy::instantiator::instantiate("Entity");
				entity.addBehavior(behavior);
				scene->addChild(entity);
				entity.initialize();
			}
			zy::scene::tick(); // builds the cache
		}
		~BenchScene() {
			zy::scene::destroy();
			zy::instantiator::collect();
			zy::hooks.removeHooks();
			zy::thread::terminate();
			zy::thread::workers = savedWorkers;
			zy::thread::limiter = savedLimiter;
			zy::thread::detail::forgetWorkerCount();
		}

		zy::Entity* scene = nullptr;

	private:
		std::int32_t savedWorkers;
		float savedLimiter;
	};

	void BM_SceneTick(benchmark::State& state) {
		BenchScene bench(state.range(0), static_cast<std::int32_t>(state.range(1)));
		for (auto _ : state) zy::scene::tick();
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}

	void BM_SceneTickBusy(benchmark::State& state) {
		const auto steps = stepsPerMicrosecond(); // measured here, before any worker runs
		BenchScene bench(state.range(0), static_cast<std::int32_t>(state.range(1)), zy::behavior::record<Busy>());
		for (auto _ : state) zy::scene::tick();
		state.SetItemsProcessed(state.iterations() * state.range(0));
		state.counters["steps/us"] = static_cast<double>(steps);
	}

	// The same frame written out: the clock step, then both tick functions of every listed entity.
	void BM_HandWrittenLoop(benchmark::State& state) {
		BenchScene bench(state.range(0), 0);
		const std::vector<zy::Entity*> entities(zy::scene::getGraph(*bench.scene).begin(), zy::scene::getGraph(*bench.scene).end());
		for (auto _ : state) {
			zy::time::advance();
			for (zy::Entity* entity : entities) {
				zy::ObjectBehavior::tick(*entity);
				if (entity != bench.scene) Trivial::tick(*entity);
			}
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
}

BENCHMARK(BM_SceneTick)->ArgsProduct({{1000, 10000, 100000}, {0, 3}})->ArgNames({"entities", "workers"})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneTickBusy)->ArgsProduct({{100000}, {0, 3}})->ArgNames({"entities", "workers"})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandWrittenLoop)->Arg(1000)->Arg(10000)->Arg(100000)->ArgName("entities")->UseRealTime()->Unit(benchmark::kMicrosecond);
