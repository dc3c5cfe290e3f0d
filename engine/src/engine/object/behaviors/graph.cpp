#include <zy/engine/object/behaviors/graph.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/object/transform_link.h>
#include <zy/utils/static/initialization.h>

#include "../load/document.h"

#include <utility>

namespace {
	zy::StaticInitialization graphBehaviorRegistration([] { zy::instantiator::registerBehavior<zy::GraphBehavior>(); });

	using zy::document::member;

	pod::payloads::QueueAnimationPayload fromJson(const ext::json::Value& json) {
		pod::payloads::QueueAnimationPayload request;
		const auto& name = member(json, "name");
		const auto& speed = member(json, "speed");
		request.name = name.is_string() ? name.get<std::string>() : "";
		request.loop = member(json, "loop").as<bool>(false);
		request.speed = speed.is_number() ? speed.get<float>() : 0.0f;
		return request;
	}

	void play(zy::Entity& entity, const pod::payloads::QueueAnimationPayload& request) {
		if (!entity.hasComponent<pod::Graph>()) return;
		auto& graph = entity.getComponent<pod::Graph>();
		graph.settings.animations.loop = request.loop;
		zy::graph::animate(graph, request.name, request.speed, true);
	}

	// The graph's entities whose transforms follow a node of the graph's own record (a tag named a
	// node that has no entity) refer into this entity's component: linked to the entity, they let
	// go when it ends or replaces the graph.
	void linkRecordFollowers(zy::Entity& entity, pod::Graph& graph) {
		const auto begin = reinterpret_cast<std::uintptr_t>(graph.nodes.data());
		const auto end = begin + graph.nodes.size() * sizeof(pod::Node);
		for (const auto& node : graph.nodes) {
			zy::Entity* follower = zy::graph::entity(node);
			if (!follower || !follower->hasComponent<pod::Transform<float>>()) continue;
			auto& transform = follower->getComponent<pod::Transform<float>>();
			const auto at = reinterpret_cast<std::uintptr_t>(transform.reference);
			if (at >= begin && at < end) zy::transformLink::point(follower, transform, &entity, *transform.reference);
		}
	}

	// The loaded graph becomes the entity's pod::Graph component, its root entity the entity's child.
	void takeGraph(zy::Entity& entity, zy::asset::Payload& payload) {
		if (!zy::asset::isExpected(payload, zy::asset::Type::GRAPH)) return;
		if (!zy::asset::has(payload) && zy::asset::load(payload).empty()) return;
		if (!payload.component) {
			// Nothing was stored under the name: nothing to take (the loader said why).
			if (!zy::asset::has(payload.filename)) return;
			// The entity's former graph, if any, comes back in the box and goes with the entry.
			if (entity.hasComponent<pod::Graph>()) zy::graph::unlinkFollowers(entity, entity.getComponent<pod::Graph>());
			entity.moveComponent(zy::asset::get(payload.filename));
			zy::asset::remove(payload.filename);
		}
		auto& graph = entity.getComponent<pod::Graph>();
		zy::Entity* root = zy::graph::entity(graph.root);
		if (root) zy::transformLink::point(root, root->getComponent<pod::Transform<float>>(), &entity, entity.getComponent<pod::Transform<float>>(), true);
		zy::graph::initialize(graph);
		linkRecordFollowers(entity, graph);

		const auto& document = std::as_const(entity.getComponent<zy::Serializer>());
		const auto& animation = member(member(document, "graph"), "animation");
		if (std::as_const(graph.metadata)["renderer"]["skinned"].as<bool>() && animation.is_string()) {
			const auto& speed = member(member(document, "graph"), "speed");
			zy::graph::animate(graph, animation.get<std::string>(), speed.is_number() ? speed.get<float>() : 1.0f, true);
		}
		if (root) entity.addChild(*root);
	}
}

void zy::GraphBehavior::initialize(zy::Entity& entity) {
	zy::Entity* self = &entity;
	entity.addHook("animation:Set.%UID%", [self](ext::json::Value& json) { self->callHook("animation:Set.%UID%", fromJson(json)); });
	entity.addHook("animation:Set.%UID%", [self](pod::payloads::QueueAnimationPayload& request) { play(*self, request); });
	entity.addHook("asset:Load.%UID%", [self](zy::asset::Payload& payload) { takeGraph(*self, payload); });
}

// A graph taken in is the scene's, which ends its tree with the entity (or sooner, when a script
// ends a part of it): abandoning leaves it alone.
void zy::GraphBehavior::destroy(zy::Entity& entity) {
	if (entity.hasComponent<pod::Graph>()) zy::graph::abandon(entity.getComponent<pod::Graph>());
}
