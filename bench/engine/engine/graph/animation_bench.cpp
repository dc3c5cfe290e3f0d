// The animation update of 100 skinned graphs of 64 joints, each graph under its own key, with a
// LINEAR translation, rotation and scale on every joint, beside the floor: a hand-written loop
// over the same keys in flat arrays that samples them, builds each node's matrix once in parent
// order and writes W^-1 x G x IBM into one array. The update counts the heap allocations it made.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <zy/engine/graph/graph.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/transform.h>

#include "support/allocations.h"

namespace {
	using mat4 = pod::Matrix<float, 4, 4>;
	using vec3 = pod::Vector<float, 3>;
	using vec4 = pod::Vector<float, 4>;

	constexpr std::size_t animatedGraphs = 100;
	constexpr std::size_t animatedJoints = 64;
	constexpr float frameStep = 1.0f / 60;
	const std::vector<float> keyTimes{0, 0.5f, 1};

	// Joint j's parent is (j - 1) / 2: a balanced tree, parents before their children.
	std::int32_t parentOf(std::size_t joint) { return joint == 0 ? -1 : std::int32_t((joint - 1) / 2); }

	// Key values of joint j, key k: a translation, a turn about an axis of its own and a scale.
	vec4 translationKey(std::size_t j, std::size_t k) { return {0.1f * float(k), 1.0f + 0.01f * float(j), 0.05f * float(k * j % 7), 0}; }
	vec4 rotationKey(std::size_t j, std::size_t k) {
		const vec3 axis = zy::vector::normalize(vec3{float(j % 3), 1.0f, float(k)});
		return zy::quaternion::axisAngle(axis, 0.4f * float(k) + 0.01f * float(j));
	}
	vec4 scaleKey(std::size_t, std::size_t k) { return {1.0f + 0.1f * float(k), 1.0f, 1.0f - 0.05f * float(k), 0}; }

	mat4 inverseBind(std::size_t j) { return zy::matrix::translate(zy::matrix::identity<mat4>(), vec3{0, -float(j), 0}); }

	// The graphs in the process-wide storage: joints 0 to 63, then "Body" holding the skin.
	struct Animated {
		std::vector<pod::Graph> graphs;

		Animated() {
			zy::graph::storage = {};
			auto& storage = zy::graph::storage;
			graphs.resize(animatedGraphs);
			for (std::size_t g = 0; g < animatedGraphs; ++g) {
				auto& graph = graphs[g];
				const std::string key = "copy" + std::to_string(g) + ":";
				graph.name = key + "rig";
				graph.metadata = ext::json::Value{{"key", "copy" + std::to_string(g)}, {"renderer", {{"skinned", true}}}};
				graph.nodes.resize(animatedJoints + 1);
				for (std::size_t j = 0; j <= animatedJoints; ++j) {
					auto& node = graph.nodes[j];
					node.index = std::int32_t(j);
					node.parent = j < animatedJoints ? parentOf(j) : -1;
					if (node.parent >= 0) graph.nodes[std::size_t(node.parent)].children.push_back(node.index);
				}
				graph.nodes[animatedJoints].skin = 0;
				graph.skins = {key + "Rig"};
				auto& skin = storage.skins[key + "Rig"];
				for (std::size_t j = 0; j < animatedJoints; ++j) {
					skin.joints.push_back(std::int32_t(j));
					skin.inverseBindMatrices.push_back(inverseBind(j));
				}
				graph.animations = {key + "move"};
				auto& animation = storage.animations[key + "move"];
				animation.start = 0;
				animation.end = 1;
				for (std::size_t j = 0; j < animatedJoints; ++j) {
					const std::pair<const char*, vec4 (*)(std::size_t, std::size_t)> paths[] = {
						{"translation", translationKey}, {"rotation", rotationKey}, {"scale", scaleKey}};
					for (const auto& [path, value] : paths) {
						pod::Animation::Sampler sampler{"LINEAR", {keyTimes.begin(), keyTimes.end()}, {}};
						for (std::size_t k = 0; k < keyTimes.size(); ++k) sampler.outputs.push_back(value(j, k));
						animation.channels.push_back({path, std::int32_t(j), std::int32_t(animation.samplers.size())});
						animation.samplers.push_back(std::move(sampler));
					}
				}
			}
			// Playing, the fade over.
			for (auto& graph : graphs) {
				zy::graph::animate(graph, graph.animations.front(), 1.0f, true);
				zy::graph::update(graph, 1.0f);
				zy::graph::update(graph, frameStep);
			}
		}
		~Animated() { zy::graph::storage = {}; }
	};

	void BM_GraphAnimationUpdate(benchmark::State& state) {
		Animated animated;
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			const auto before = bench::allocations();
			for (auto& graph : animated.graphs) zy::graph::update(graph, frameStep);
			allocations += bench::allocations() - before;
			benchmark::ClobberMemory();
		}
		state.counters["allocations per update"] = double(allocations) / double(state.iterations());
		state.SetItemsProcessed(std::int64_t(state.iterations() * animatedGraphs * animatedJoints));
	}

	// The same keys in flat arrays, sampled and posed by hand.
	struct Flat {
		struct Track {
			std::vector<float> times;
			std::vector<vec4> values;
		};
		struct Graph {
			float time = 0;
			std::vector<std::array<Track, 3>> joints; // translation, rotation, scale
			std::vector<mat4> inverseBinds, world, out;
			std::vector<std::int32_t> parents;
		};
		std::vector<Graph> graphs;

		Flat() {
			graphs.resize(animatedGraphs);
			for (auto& graph : graphs) {
				graph.time = frameStep;
				graph.joints.resize(animatedJoints);
				for (std::size_t j = 0; j < animatedJoints; ++j) {
					for (std::size_t k = 0; k < keyTimes.size(); ++k) {
						graph.joints[j][0].values.push_back(translationKey(j, k));
						graph.joints[j][1].values.push_back(rotationKey(j, k));
						graph.joints[j][2].values.push_back(scaleKey(j, k));
					}
					for (auto& track : graph.joints[j]) track.times = keyTimes;
					graph.inverseBinds.push_back(inverseBind(j));
					graph.parents.push_back(parentOf(j));
				}
				graph.world.resize(animatedJoints);
				graph.out.resize(animatedJoints);
			}
		}

		// The segment holding t and how far along it t lies.
		static std::pair<std::size_t, float> segment(const Track& track, float t) {
			std::size_t i = 0;
			while (i + 2 < track.times.size() && t > track.times[i + 1]) ++i;
			return {i, (t - track.times[i]) / (track.times[i + 1] - track.times[i])};
		}

		void update(float delta) {
			for (auto& graph : graphs) {
				graph.time += delta;
				if (graph.time > 1.0f) graph.time = std::fmod(graph.time, 1.0f);
				// The skinned node stands at the root: its matrix is the identity.
				const mat4 inverse = zy::matrix::inverse(zy::matrix::identity<mat4>());
				for (std::size_t j = 0; j < animatedJoints; ++j) {
					const auto& tracks = graph.joints[j];
					const auto [ti, tu] = segment(tracks[0], graph.time);
					const auto [ri, ru] = segment(tracks[1], graph.time);
					const auto [si, su] = segment(tracks[2], graph.time);
					const vec4 position = zy::vector::mix(tracks[0].values[ti], tracks[0].values[ti + 1], tu);
					const vec4 orientation = zy::vector::normalize(zy::quaternion::slerp(tracks[1].values[ri], tracks[1].values[ri + 1], ru));
					const vec4 scale = zy::vector::mix(tracks[2].values[si], tracks[2].values[si + 1], su);
					mat4 local = zy::quaternion::matrix(orientation);
					for (unsigned char column = 0; column < 3; ++column)
						for (unsigned char row = 0; row < 3; ++row) local[column * 4 + row] *= scale[column];
					local[12] = position.x, local[13] = position.y, local[14] = position.z;
					const std::int32_t parent = graph.parents[j];
					graph.world[j] = parent < 0 ? local : zy::matrix::multiply(graph.world[std::size_t(parent)], local);
					graph.out[j] = zy::matrix::multiply(inverse, zy::matrix::multiply(graph.world[j], graph.inverseBinds[j]));
				}
			}
		}
	};

	void BM_GraphAnimationUpdateFloor(benchmark::State& state) {
		Flat flat;
		for (auto _ : state) {
			flat.update(frameStep);
			benchmark::ClobberMemory();
		}
		state.SetItemsProcessed(std::int64_t(state.iterations() * animatedGraphs * animatedJoints));
	}
}

BENCHMARK(BM_GraphAnimationUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GraphAnimationUpdateFloor)->Unit(benchmark::kMicrosecond);
