// A graph once a frame: the storage's instances follow their entities, and a skinned graph
// plays its animations and rebuilds its joint matrices.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/time/frame_clock.h>

#include "animation.h"
#include "runtime.h"

namespace {
	using mat4 = pod::Matrix<float, 4, 4>;

	// The world matrix of the entity the instance follows, or null when that entity is gone,
	// was never started or is left out of the scene graph.
	const zy::Entity* followed(const pod::Graph::Storage& storage, std::uint32_t object) {
		// Numbers stay short: the text needs no allocation.
		auto found = storage.entities.map.find(std::to_string(object));
		if (found == storage.entities.map.end()) return nullptr;
		const auto& record = found->second;
		if (!record.uid || !zy::instantiator::valid(record.pointer, record.uid)) return nullptr;
		const zy::Entity* entity = record.pointer;
		if (entity->hasComponent<zy::ObjectBehavior::Metadata>() && entity->getComponent<zy::ObjectBehavior::Metadata>().isStatic) return nullptr;
		if (!entity->hasComponent<pod::Transform<float>>()) return nullptr;
		return entity;
	}

	// Where a loop of references, which nothing builds, is cut.
	constexpr std::size_t maxChain = std::size_t(1) << 20;

	// The transform's model matrix through the transforms it follows, parents on the left, each
	// transform of the refresh worked out once: instances of a deep tree follow transforms that
	// follow each other, and walking every chain from its end would cost the depth for each.
	mat4 modelOf(const pod::Transform<float>& transform, pod::Graph::Storage::Flat& flat) {
		auto& known = flat.followedModels;
		auto& chain = flat.chain;
		chain.clear();
		const mat4* above = nullptr;
		for (const pod::Transform<float>* at = &transform;;) {
			if (const auto found = known.find(at); found != known.end()) {
				above = &found->second;
				break;
			}
			chain.push_back(at);
			// A loop of references, which nothing builds, ends somewhere.
			if (zy::transform::detail::isLast(*at) || chain.size() > maxChain) break;
			at = at->reference;
		}
		mat4 model = above ? *above : zy::matrix::identity<mat4>();
		for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
			model = above || it != chain.rbegin() ? zy::matrix::multiply(model, zy::transform::local(**it)) : zy::transform::local(**it);
			known[*it] = model;
		}
		return model;
	}

	void refreshLocked(pod::Graph::Storage& storage) {
		auto& flat = storage.flat;
		const std::uint64_t frame = zy::time::frame.load();
		if (flat.refreshed == frame) return;
		flat.refreshed = frame;
		// Each entity's matrix once per refresh, however many instances follow it.
		const std::size_t entities = storage.entities.keys.size();
		if (flat.models.size() < entities) {
			flat.models.resize(entities);
			flat.modelStamps.resize(entities, 0);
		}
		const std::uint64_t stamp = ++flat.stamp;
		flat.followedModels.clear();
		for (pod::Instance& instance : storage.instances.values) {
			instance.previous = instance.model;
			const std::uint32_t object = instance.objectID;
			if (object < entities && flat.modelStamps[object] == stamp) {
				instance.model = flat.models[object];
				continue;
			}
			const zy::Entity* entity = followed(storage, object);
			if (!entity) continue;
			const mat4 model = modelOf(entity->getComponent<pod::Transform<float>>(), flat);
			instance.model = model;
			if (object < entities) {
				flat.models[object] = model;
				flat.modelStamps[object] = stamp;
			}
		}
	}
}

pod::Matrix<float, 4, 4> zy::graph::local(pod::Graph& graph, int index) {
	const pod::Node& node = index >= 0 && static_cast<std::size_t>(index) < graph.nodes.size() ? graph.nodes[static_cast<std::size_t>(index)] : graph.root;
	return zy::transform::local(node.transform);
}

pod::Matrix<float, 4, 4> zy::graph::matrix(pod::Graph& graph, int index) {
	mat4 result = local(graph, index);
	const auto count = graph.nodes.size();
	if (index < 0 || static_cast<std::size_t>(index) >= count) return result;
	// A chain longer than the node list would be a cycle; checked graphs have none.
	std::int32_t parent = graph.nodes[static_cast<std::size_t>(index)].parent;
	for (std::size_t steps = 0; parent >= 0 && static_cast<std::size_t>(parent) < count && steps < count; ++steps) {
		result = zy::matrix::multiply(local(graph, parent), result);
		parent = graph.nodes[static_cast<std::size_t>(parent)].parent;
	}
	return result;
}

void zy::graph::update(pod::Graph& graph, pod::Node& node) {
	std::unique_lock lock(storageMutex(), std::try_to_lock);
	if (lock) animation::poseSkin(graph, targetStorage(), node);
}

void zy::graph::refresh(pod::Graph::Storage& storage) {
	std::unique_lock lock(storageMutex(), std::try_to_lock);
	if (lock) refreshLocked(storage);
}

void zy::graph::animation::step(pod::Graph& graph, pod::Graph::Storage& storage, float delta) {
	refreshLocked(storage);
	if (!skinned(graph)) return;
	advance(graph, storage, delta);
	poseSkins(graph, storage);
}

void zy::graph::update(pod::Graph& graph, float delta) {
	// A loader thread is filling the storage: this frame keeps last frame's pose and matrices.
	std::unique_lock lock(storageMutex(), std::try_to_lock);
	if (!lock) return;
	animation::step(graph, targetStorage(), delta);
}

void zy::graph::update(pod::Graph& graph) { update(graph, zy::time::delta.load()); }
