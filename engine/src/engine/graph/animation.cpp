// Playing a graph's animations: the queue, each graph's own play position, looping, the
// cross-fade into a new animation, and key frames written into the node transforms.
#include <zy/engine/graph/graph.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/vector.h>

#include "animation.h"
#include "runtime.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace {
	using vec3 = pod::Vector<float, 3>;
	using vec4 = pod::Vector<float, 4>;

	enum class Interpolation { linear, step, other };
	enum class Path { translation, rotation, scale, other };

	// Read for every channel of every update: the texts are told apart by their length first.
	Interpolation interpolationOf(std::string_view text) {
		if (text == "LINEAR") return Interpolation::linear;
		if (text == "STEP") return Interpolation::step;
		return Interpolation::other;
	}

	Path pathOf(std::string_view text) {
		if (text == "translation") return Path::translation;
		if (text == "rotation") return Path::rotation;
		if (text == "scale") return Path::scale;
		return Path::other;
	}

	bool inRange(std::int32_t index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

	vec3 xyz(const vec4& v) { return {v.x, v.y, v.z}; }

	// Where a graph starts an animation it has not played yet: its first key time.
	float beginning(const pod::Animation& animation) { return animation.start <= animation.end ? animation.start : 0.0f; }

	float& positionOf(pod::Graph& graph, const std::string& name, const pod::Animation& animation) {
		auto& times = graph.settings.animations.times;
		auto found = times.find(name);
		if (found != times.end()) return found->second;
		return times.emplace(name, beginning(animation)).first->second;
	}

	// Back into [start, end] by whole lengths; an animation without length holds its end.
	void wrap(float& time, const pod::Animation& animation) {
		const float length = animation.end - animation.start;
		if (length > 0.0f && std::isfinite(length)) time = animation.start + std::fmod(time - animation.start, length);
		else time = animation.end;
	}

	// The property of the node a channel drives set to `value`.
	void write(pod::Transform<float>& transform, Path path, const vec4& value) {
		switch (path) {
			case Path::translation: transform.position = xyz(value); break;
			case Path::rotation: transform.orientation = zy::vector::normalize(value); break;
			case Path::scale: transform.scale = xyz(value); break;
			case Path::other: break;
		}
	}

	// The animation at `time` written into the nodes it drives. A sampler is played when its keys
	// are LINEAR (blended) or STEP (a segment holds its first key); every segment that holds the
	// time writes in turn, so at a key shared by two segments the later one's value stays.
	void apply(pod::Graph& graph, const pod::Animation& animation, float time) {
		for (const auto& channel : animation.channels) {
			if (!inRange(channel.sampler, animation.samplers.size()) || !inRange(channel.node, graph.nodes.size())) continue;
			const auto& sampler = animation.samplers[static_cast<std::size_t>(channel.sampler)];
			const Interpolation mode = interpolationOf(sampler.interpolator);
			const Path path = pathOf(channel.path);
			if (mode == Interpolation::other || path == Path::other) continue;
			const auto& inputs = sampler.inputs;
			const auto& outputs = sampler.outputs;
			const std::size_t keys = std::min(inputs.size(), outputs.size());
			if (keys < 2) continue;
			auto& transform = graph.nodes[static_cast<std::size_t>(channel.node)].transform;
			for (std::size_t i = 0; i + 1 < keys; ++i) {
				const float from = inputs[i], to = inputs[i + 1];
				if (!(from <= time && time <= to)) continue;
				if (mode == Interpolation::step) {
					write(transform, path, time >= to ? outputs[i + 1] : outputs[i]);
					continue;
				}
				// Two keys at one time: the later one's value.
				const float u = to > from ? (time - from) / (to - from) : 1.0f;
				write(transform, path,
					path == Path::rotation ? zy::quaternion::slerp(outputs[i], outputs[i + 1], u) : zy::vector::mix(outputs[i], outputs[i + 1], static_cast<double>(u)));
			}
		}
	}

	// One step of the running cross-fade: every node of the map blended from its first pose to its
	// second at the progress reached, then the progress moved on; the fade ends at 1.
	void fade(pod::Graph& graph, float delta) {
		auto& blend = graph.settings.animations.override;
		const float p = blend.progress;
		for (const auto& [index, poses] : blend.map) {
			if (!inRange(index, graph.nodes.size())) continue;
			auto& transform = graph.nodes[static_cast<std::size_t>(index)].transform;
			const auto& [from, to] = poses;
			transform.position = from.position * (1.0f - p) + to.position * p;
			transform.orientation = zy::vector::normalize(zy::quaternion::slerp(from.orientation, to.orientation, p));
			transform.scale = from.scale * (1.0f - p) + to.scale * p;
		}
		const float next = p + blend.rate * delta;
		if (next >= 1.0f) {
			blend.progress = -std::numeric_limits<float>::max();
			blend.map.clear();
		} else {
			blend.progress = next;
		}
	}

	// What a code-built graph may get wrong, said once when its animation is queued; what is
	// wrong is then left out of the playing (and out of the joints) without further lines.
	void reportAnimation(const pod::Graph& graph, const std::string& name, const pod::Animation& animation) {
		std::size_t unplayed = 0;
		std::string interpolation;
		for (const auto& sampler : animation.samplers) {
			if (interpolationOf(sampler.interpolator) != Interpolation::other) continue;
			if (!unplayed++) interpolation = sampler.interpolator;
		}
		if (unplayed)
			ZY_LOG_WARNING("Graph {}: animation {} has {} sampler(s) with {} interpolation, which is not played", graph.name, name, unplayed, interpolation);
		for (const auto& channel : animation.channels) {
			if (!inRange(channel.node, graph.nodes.size()))
				ZY_LOG_WARNING("Graph {}: animation {} drives node {} of {}; that channel is not played", graph.name, name, channel.node, graph.nodes.size());
			else if (!inRange(channel.sampler, animation.samplers.size()))
				ZY_LOG_WARNING("Graph {}: animation {} samples sampler {} of {}; that channel is not played", graph.name, name, channel.sampler,
					animation.samplers.size());
		}
	}

	void reportSkins(const pod::Graph& graph, pod::Graph::Storage& storage) {
		for (const auto& name : graph.skins) {
			auto found = storage.skins.map.find(name);
			if (found == storage.skins.map.end()) continue;
			const auto& skin = found->second;
			for (const auto joint : skin.joints) {
				if (inRange(joint, graph.nodes.size())) continue;
				ZY_LOG_WARNING("Graph {}: skin {} names joint {} of {} nodes; that joint stays at rest", graph.name, name, joint, graph.nodes.size());
				break;
			}
			if (skin.inverseBindMatrices.size() < skin.joints.size())
				ZY_LOG_WARNING("Graph {}: skin {} has {} inverse bind matrices for {} joints; the missing ones are taken as the identity", graph.name,
					name, skin.inverseBindMatrices.size(), skin.joints.size());
		}
	}
}

bool zy::graph::animation::skinned(const pod::Graph& graph) {
	return runtime::truthy(runtime::member(runtime::member(graph.metadata, "renderer"), "skinned"));
}

void zy::graph::animation::advance(pod::Graph& graph, pod::Graph::Storage& storage, float delta) {
	auto& settings = graph.settings.animations;
	if (settings.queue.empty()) return;
	if (settings.override.progress >= 0.0f) {
		fade(graph, delta);
		return;
	}
	const pod::Animation* playing = &storage.animations[settings.queue.front()];
	float* time = &positionOf(graph, settings.queue.front(), *playing);
	*time += settings.speed * delta;
	if (*time > playing->end) {
		if (settings.loop) {
			wrap(*time, *playing);
		} else {
			// Played out: the next time it is queued it starts over.
			settings.times.erase(settings.queue.front());
			settings.queue.pop_front();
			if (settings.queue.empty()) {
				prepareFade(graph, storage);
				fade(graph, delta);
				return;
			}
			// The next one goes on from where it stands, without this step's time.
			playing = &storage.animations[settings.queue.front()];
			time = &positionOf(graph, settings.queue.front(), *playing);
		}
	}
	apply(graph, *playing, *time);
}

void zy::graph::animation::prepareFade(pod::Graph& graph, pod::Graph::Storage& storage) {
	auto& settings = graph.settings.animations;
	auto& blend = settings.override;
	blend.progress = 0.0f;
	blend.map.clear();
	if (graph.nodes.empty()) return;
	if (settings.queue.empty()) {
		for (const auto& node : graph.nodes) {
			pod::Transform<float> rest = node.transform;
			rest.position = {0, 0, 0};
			rest.orientation = {0, 0, 0, 1};
			rest.scale = {1, 1, 1};
			blend.map[node.index] = {node.transform, rest};
		}
		return;
	}
	for (const auto& node : graph.nodes) blend.map[node.index] = {node.transform, node.transform};
	// Toward the key values in force where the animation starts.
	const auto& animation = storage.animations[settings.queue.front()];
	for (const auto& channel : animation.channels) {
		if (!inRange(channel.sampler, animation.samplers.size())) continue;
		const auto& sampler = animation.samplers[static_cast<std::size_t>(channel.sampler)];
		if (interpolationOf(sampler.interpolator) == Interpolation::other) continue;
		const std::size_t keys = std::min(sampler.inputs.size(), sampler.outputs.size());
		if (keys < 2) continue;
		auto entry = blend.map.find(channel.node);
		if (entry == blend.map.end()) continue;
		auto& to = entry->second.second;
		for (std::size_t i = 0; i + 1 < keys; ++i) {
			if (!(sampler.inputs[i] <= animation.start && animation.start <= sampler.inputs[i + 1])) continue;
			write(to, pathOf(channel.path), sampler.outputs[i]);
		}
	}
}

void zy::graph::animation::queue(pod::Graph& graph, pod::Graph::Storage& storage, const std::string& name, float speed, bool immediate) {
	if (!skinned(graph)) return;
	auto found = storage.animations.map.find(name);
	if (found == storage.animations.map.end()) {
		ZY_LOG_WARNING("Graph {}: no animation \"{}\" to play", graph.name, name);
		step(graph, storage, 0.0f);
		return;
	}
	auto& settings = graph.settings.animations;
	auto& queued = settings.queue;
	if (!queued.empty()) {
		if (queued.front() == name) return;
		if (immediate) queued.clear();
	}
	const bool starting = queued.empty();
	queued.push_back(name);
	reportAnimation(graph, name, found->second);
	if (starting) {
		reportSkins(graph, storage);
		prepareFade(graph, storage);
	}
	settings.speed = speed;
	step(graph, storage, 0.0f);
}

void zy::graph::animate(pod::Graph& graph, const std::string& name, float speed, bool immediate) {
	if (!animation::skinned(graph)) return;
	// Asked on the main thread: waits for a loader storing into the storage.
	std::lock_guard lock(storageMutex());
	animation::queue(graph, targetStorage(), name, speed, immediate);
}

void zy::graph::override(pod::Graph& graph) {
	std::lock_guard lock(storageMutex());
	animation::prepareFade(graph, targetStorage());
}
