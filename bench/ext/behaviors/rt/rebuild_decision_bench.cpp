// The ray tracer's per-tick rebuild decision over a static scene of N instances (the dearest case:
// every element of every model matrix is compared) drawn by 100 graphics of one bottom-level
// structure each: counts, graphics, structure records and matrices against the last build. Beside
// it a plain loop comparing the same matrices, read from the same records (the last build's copies
// and the storage's map nodes), with nothing else.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <ext/behaviors/rt/behavior.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/stl/key_map.h>

namespace {
	namespace vk = ext::vulkan;

	struct StaticScene {
		zy::stl::KeyMap<pod::Instance> instances;
		std::vector<std::unique_ptr<vk::Graphic>> graphics;
		ext::rt::SceneInputs current;
		ext::rt::BuildInputs previous;

		explicit StaticScene(std::size_t count) {
			instances.reserve(count);
			for (std::size_t i = 0; i < count; ++i) {
				auto& instance = instances[std::to_string(i)];
				instance.model = zy::matrix::identity();
				instance.model[12] = float(i % 100);
				instance.model[14] = float(i / 100);
			}
			for (const auto& key : instances.keys) current.instances.push_back(&instances.map[key]);
			for (std::uintptr_t g = 1; g <= 100; ++g) {
				current.graphics.push_back(graphics.emplace_back(std::make_unique<vk::Graphic>()).get());
				current.bottoms.push_back({reinterpret_cast<VkAccelerationStructureKHR>(g * 16), g * 4096, 0});
			}
			ext::rt::keep(previous, current);
		}
	};

	bool plainLoop(std::span<const pod::Instance> previous, std::span<const pod::Instance* const> current) {
		for (std::size_t i = 0; i < previous.size(); ++i)
			for (std::size_t e = 0; e < 16; ++e)
				if (std::fabs(current[i]->model[e] - previous[i].model[e]) > 0.0001f) return true;
		return false;
	}
}

static void BM_RtRebuildDecision(benchmark::State& state) {
	StaticScene scene(static_cast<std::size_t>(state.range(0)));
	for (auto _ : state) {
		const bool due = ext::rt::rebuildDue(scene.previous, scene.current, true, false);
		benchmark::DoNotOptimize(due);
		if (due) state.SkipWithError("a static scene was found changed");
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

static void BM_RtMatricesCompared(benchmark::State& state) {
	StaticScene scene(static_cast<std::size_t>(state.range(0)));
	for (auto _ : state) {
		const bool moved = plainLoop(scene.previous.instances, scene.current.instances);
		benchmark::DoNotOptimize(moved);
		if (moved) state.SkipWithError("a static scene was found changed");
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_RtRebuildDecision)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RtMatricesCompared)->Arg(10000)->Unit(benchmark::kMicrosecond);
