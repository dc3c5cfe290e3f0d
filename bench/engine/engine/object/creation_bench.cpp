// Creating 16k entities under a scene and collecting them again, with the entity, component and
// userdata pools sized (every entity and its components carved from pool blocks) beside the same
// with the pools off (every piece from the heap), both after a round that warms the process up.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/memory/pool.h>

namespace {
	constexpr std::uint64_t poolSize = 256ull << 20;

	void createAndCollect(benchmark::State& state, bool sized) {
		if (sized)
			for (pod::MemoryPool* pool : {&zy::Entity::memoryPool, &zy::component::memoryPool, &zy::userdata::memoryPool})
				zy::memoryPool::initialize(*pool, poolSize);
		zy::Entity& scene = zy::scene::loadScene("Creation", zy::Serializer(ext::json::Value{{"name", "Creation"}}));
		const auto create = [&] {
			for (std::int64_t i = 0; i < state.range(0); ++i) {
				zy::Entity& entity = *zy::instantiator::instantiate("Entity");
				scene.addChild(entity);
				entity.initialize();
			}
		};
		const auto collect = [&] {
			// Detaching changes the list: a copy is walked.
			const auto children = scene.getChildren();
			for (zy::Entity* child : children) child->queueDeletion();
			zy::instantiator::collect();
		};
		// One round untimed: the first in a process pays for what every later one finds ready (the
		// heap growing, tables reaching their size), and would fall on whichever variant runs first.
		create();
		collect();
		for (auto _ : state) {
			create();
			state.PauseTiming();
			collect();
			state.ResumeTiming();
		}
		zy::scene::destroy();
		zy::instantiator::collect();
		zy::hooks.removeHooks();
		if (sized)
			for (pod::MemoryPool* pool : {&zy::Entity::memoryPool, &zy::component::memoryPool, &zy::userdata::memoryPool})
				zy::memoryPool::destroy(*pool);
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}

	void BM_EntityCreationPoolsSized(benchmark::State& state) { createAndCollect(state, true); }
	void BM_EntityCreationPoolsOff(benchmark::State& state) { createAndCollect(state, false); }
}

BENCHMARK(BM_EntityCreationPoolsSized)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EntityCreationPoolsOff)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(3);
