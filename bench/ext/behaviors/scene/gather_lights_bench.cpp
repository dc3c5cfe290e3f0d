// The scene's light gathering for 1,000 lights, 100 of them shadowed (point lights with a cube
// target, 10 of those "in-range"): distances, the sort, the shadow and update budgets and the
// 176-byte records; beside std::sort with the same comparator on the same sources plus a loop
// writing the same records. Both are timed in turns on the thread's own CPU clock ("ratio" is
// gathering / baseline), and the gathering's heap allocations per call are counted once warm.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include <ext/behaviors/scene/lights.h>
#include <zy/utils/math/matrix.h>

#include "support/allocations.h"
#include "support/thread_clock.h"

namespace {
	namespace sb = ext::scenebehavior;

	struct Lights {
		std::vector<sb::LightSource> sources;
		pod::Camera camera;
		sb::GatherLimits limits;

		Lights() {
			for (std::uint8_t e = 0; e < 6; ++e) camera.eyes[e].view[12] = float(e);
			for (std::uint32_t i = 0; i < 1000; ++i) {
				sb::LightSource source;
				// A scatter in which every distance differs from the viewer's at the origin.
				source.position = {float((i * 37) % 101) - 50.0f, float((i * 53) % 61) * 0.5f, float((i * 71) % 89) - 44.0f + float(i) * 1e-3f};
				source.color = {1, 0.5f, 0.25f};
				source.power = 1.0f + float(i % 7);
				source.global = i % 250 == 0;
				if (i % 10 == 0) {
					source.shadows = true;
					source.inRange = i % 100 == 0;
					source.views = 6;
					source.depthAttachments[0] = 0;
					source.depthAttachmentCount = 1;
					source.firstDepthAttachment = 0;
					source.camera = &camera;
				}
				sources.push_back(source);
			}
			limits.maxLights = 2000;
			limits.maxShadows = 100;
			limits.shadowUpdates = 4;
			limits.shadowMapType = 1;
		}
	};

	// The same work by hand: distances, std::sort with the gathering's comparator, the records.
	void baseline(const Lights& l, std::vector<std::uint32_t>& order, std::vector<float>& distances, std::vector<pod::Light>& out) {
		const auto& sources = l.sources;
		distances.resize(sources.size());
		order.resize(sources.size());
		for (std::uint32_t i = 0; i < sources.size(); ++i) {
			const auto d = sources[i].position;
			distances[i] = d.x * d.x + d.y * d.y + d.z * d.z;
		}
		std::iota(order.begin(), order.end(), 0u);
		std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
			const bool ga = sources[a].global, gb = sources[b].global;
			if (ga != gb) return ga;
			if (distances[a] != distances[b]) return distances[a] < distances[b];
			return a < b;
		});
		out.clear();
		std::int32_t cube = 0;
		for (std::uint32_t i : order) {
			const auto& s = sources[i];
			pod::Light light;
			light.view = s.shadows ? l.camera.eyes[0].view : zy::matrix::identity();
			light.projection = s.shadows ? l.camera.eyes[0].projection : zy::matrix::identity();
			light.position = s.position;
			light.range = 0;
			light.color = s.color;
			light.intensity = s.power;
			light.type = s.type;
			light.mapType = s.shadows ? 1 : 0;
			light.mapIndex = s.shadows ? cube++ : -1;
			light.bias = s.bias;
			out.push_back(light);
		}
	}

	void BM_SceneGatherLights(benchmark::State& state) {
		const Lights l;
		zy::stl::vector<pod::Light> records;
		records.reserve(l.limits.maxLights);
		sb::Gathered gathered;
		std::vector<std::uint32_t> order;
		std::vector<float> distances;
		std::vector<pod::Light> hand;
		hand.reserve(l.sources.size());
		// Warm: the lists have their room.
		sb::gatherLights(l.sources, {0, 0, 0}, l.limits, records, gathered);
		baseline(l, order, distances, hand);
		double engine = 0, floor = 0;
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			const auto before = bench::allocations();
			double start = bench::threadSeconds();
			sb::gatherLights(l.sources, {0, 0, 0}, l.limits, records, gathered);
			engine += bench::threadSeconds() - start;
			allocations += bench::allocations() - before;
			benchmark::DoNotOptimize(records.data());
			start = bench::threadSeconds();
			baseline(l, order, distances, hand);
			floor += bench::threadSeconds() - start;
			benchmark::DoNotOptimize(hand.data());
			benchmark::ClobberMemory();
		}
		if (records.size() != hand.size()) state.SkipWithError("the two sides wrote different record counts");
		const double calls = double(state.iterations());
		state.counters["gather_us"] = engine * 1e6 / calls;
		state.counters["baseline_us"] = floor * 1e6 / calls;
		state.counters["ratio"] = floor > 0 ? engine / floor : 0;
		state.counters["allocations per call"] = double(allocations) / calls;
	}
}

BENCHMARK(BM_SceneGatherLights)->Unit(benchmark::kMicrosecond);
