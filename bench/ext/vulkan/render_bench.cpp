// The frame loop and the render-mode registry. Frames of an empty scene on the swapchain (lavapipe
// under an X display) with the command buffers kept beside frames that re-record every time; and
// registry look-ups that miss the name map (so they walk the current scene's entities) for 1k and
// 10k entities, beside a vector of modes kept in frame order at registration, searched by name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>

#include "support/gpu.h"

namespace {
	namespace vk = ext::vulkan;

	void renderFrames(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		const bool rerecord = state.range(0);
		for (auto _ : state) {
			if (rerecord) vk::states::rebuild = true;
			vk::tick();
			vk::render();
		}
	}
	BENCHMARK(renderFrames)->Arg(0)->Arg(1)->ArgNames({"rerecord"})->Unit(benchmark::kMillisecond);

	// A current scene of `count` plain entities, made once per size.
	void benchSceneOf(std::size_t count) {
		static std::size_t made = 0;
		if (made == count) return;
		zy::scene::destroy();
		zy::instantiator::collect();
		zy::Entity& scene = zy::scene::loadScene("Bench", zy::Serializer(ext::json::Value{{"name", "Bench"}}));
		for (std::size_t i = 0; i < count; ++i) {
			zy::Entity& child = *zy::instantiator::instantiate("Entity");
			scene.addChild(child);
			child.initialize();
		}
		zy::scene::invalidateGraphs();
		zy::scene::getGraph(scene);
		made = count;
	}

	void registryMiss(benchmark::State& state) {
		benchSceneOf(static_cast<std::size_t>(state.range(0)));
		for (auto _ : state) {
			benchmark::DoNotOptimize(vk::getRenderMode("Shadow", true));
			benchmark::DoNotOptimize(vk::fetchRenderModes());
		}
	}
	BENCHMARK(registryMiss)->Arg(1000)->Arg(10000)->ArgNames({"entities"});

	// The peer: what a registry that keeps its modes in frame order would do for the same calls.
	void orderedVector(benchmark::State& state) {
		benchSceneOf(static_cast<std::size_t>(state.range(0)));
		std::vector<vk::RenderMode*> ordered(vk::renderModes.begin(), vk::renderModes.end());
		for (auto _ : state) {
			auto found = std::find_if(ordered.begin(), ordered.end(), [](vk::RenderMode* mode) { return mode->getName() == "Shadow"; });
			benchmark::DoNotOptimize(found != ordered.end() ? *found : ordered.front());
			benchmark::DoNotOptimize(std::vector<vk::RenderMode*>(ordered));
		}
	}
	BENCHMARK(orderedVector)->Arg(1000)->Arg(10000)->ArgNames({"entities"});
}
