#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/transform_link.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/json/walk.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/path.h>

#include "runtime.h"

#include <atomic>
#include <unordered_set>

namespace {
	// Starts true: the first tick uploads whatever the storage holds.
	std::atomic<bool> newGraphAdded{true};

	// Members of the graph's "light" settings (and of its bloom, shadow and fog groups) that the
	// scene has no value for yet; the scene's own values stay.
	void shareLighting(const pod::Graph& graph, zy::Serializer& scene) {
		using zy::graph::runtime::member;
		const auto& light = member(graph.metadata, "light");
		if (!light.is_object()) return;
		auto& target = scene["light"];
		if (!target.is_object() && !target.is_null()) return;
		const auto fill = [](const ext::json::Value& from, ext::json::Value& to) {
			if (!from.is_object() || !(to.is_object() || to.is_null())) return;
			for (auto it = from.begin(); it != from.end(); ++it) {
				auto& slot = to[it.key()];
				if (slot.is_null()) slot = static_cast<const ext::json::Value&>(it.value());
			}
		};
		fill(light, target);
		for (const char* group : {"bloom", "shadows", "fog"}) fill(member(light, group), target[group]);
	}

	// The nodes keep the uids their entities were just given: from now on the scene owns the
	// entities, and a node counts only while its entity lives.
	void keepUids(pod::Graph& graph) {
		const auto keep = [](pod::Node& node) {
			if (node.entity) node.uid = node.entity->getUid();
		};
		keep(graph.root);
		for (auto& node : graph.nodes) keep(node);
	}

	// Entities made for the graph get the uid they were just given into the storage's entity
	// table, found through the graph's instances: only those entries are looked up by number.
	void recordUids(pod::Graph& graph, pod::Graph::Storage& storage) {
		for (const auto& name : graph.instances) {
			const pod::Instance* instance = storage.instances.find(name);
			if (!instance) continue;
			auto record = storage.entities.map.find(std::to_string(instance->objectID));
			if (record == storage.entities.map.end() || record->second.uid || !record->second.pointer) continue;
			record->second.uid = record->second.pointer->getUid();
		}
	}
}

const ext::json::Value& zy::graph::runtime::member(const ext::json::Value& object, std::string_view key) {
	static const ext::json::Value nothing;
	if (!object.is_object()) return nothing;
	const auto found = object.find(key);
	return found != object.end() ? static_cast<const ext::json::Value&>(*found) : nothing;
}

bool zy::graph::runtime::truthy(const ext::json::Value& value) { return value.as<bool>(false); }

std::string zy::graph::runtime::text(const ext::json::Value& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

ext::json::Value zy::graph::runtime::tagOf(const pod::Graph& graph, const std::string& name) {
	if (const auto* ahead = TagsAhead::ownTag(graph, name)) return *ahead;
	const auto& tags = member(graph.metadata, "tags");
	if (!tags.is_object()) return {};
	return ext::json::find(name, tags);
}

ext::json::Value zy::graph::runtime::rendererTagOf(const pod::Graph& graph, const std::string& name) {
	ext::json::Value tag = tagOf(graph, name);
	if (!tag.is_object()) {
		tag = ext::json::Value::object();
		tag["renderer"] = member(graph.metadata, "renderer");
	}
	return tag;
}

bool zy::graph::runtime::gpu() { return ext::vulkan::device.logicalDevice != VK_NULL_HANDLE; }

void zy::graph::runtime::markChanged() { newGraphAdded = true; }
bool zy::graph::runtime::takeChanged() { return newGraphAdded.exchange(false); }
void zy::graph::runtime::keepChanged() { newGraphAdded = true; }

std::string zy::graph::runtime::keyed(const pod::Graph& graph, const std::string& name) {
	const std::string key = text(member(graph.metadata, "key"));
	return key.empty() ? name : key + ":" + name;
}

std::string zy::graph::runtime::replaceAll(std::string text, const std::string& from, const std::string& to) {
	if (from.empty()) return text;
	for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
	return text;
}

pod::Node* zy::graph::find(pod::Graph& graph, int index) {
	if (index < 0 || static_cast<std::size_t>(index) >= graph.nodes.size()) return nullptr;
	return &graph.nodes[static_cast<std::size_t>(index)];
}

pod::Node* zy::graph::find(pod::Graph& graph, const std::string& name) {
	for (auto& node : graph.nodes)
		if (node.name == name) return &node;
	return nullptr;
}

// The storage keeps what a graph put there until the storage itself is released.
void zy::graph::cleanup(pod::Graph&) {}
void zy::graph::destroy(pod::Graph&) {}

bool zy::graph::started(const pod::Graph& graph) { return graph.root.uid != 0; }

zy::Entity* zy::graph::entity(const pod::Node& node) {
	if (!node.uid) return node.entity;
	// By uid, not by address: another entity may have been made where a gone one lived.
	return zy::instantiator::valid(node.entity, node.uid) ? node.entity : nullptr;
}

void zy::graph::abandon(pod::Graph& graph) {
	if (started(graph)) return;
	zy::Entity* root = graph.root.entity;
	if (!root) return;
	// Never started, so no entity of the tree released its graphic itself.
	root->process([](zy::Entity* entity) {
		if (entity->hasComponent<ext::vulkan::Graphic>()) entity->getComponent<ext::vulkan::Graphic>().destroy();
	});
	root->queueDeletion();
	graph.root.entity = nullptr;
}

void zy::graph::unlinkFollowers(zy::Entity& entity, pod::Graph& graph) {
	zy::transformLink::released(&entity, graph.nodes.data(), graph.nodes.size() * sizeof(pod::Node));
}

void zy::graph::reload() { runtime::markChanged(); }
bool zy::graph::changed() { return newGraphAdded; }

void zy::graph::initialize(pod::Graph& graph) {
	zy::Entity* root = entity(graph.root);
	if (!root) return;
	const auto& baking = runtime::member(graph.metadata, "baking");
	if (runtime::truthy(runtime::member(baking, "enabled"))) {
		auto& document = root->getComponent<zy::Serializer>();
		document["baking"] = baking;
		document["baking"]["root"] = zy::io::directory(graph.name);
		zy::instantiator::bind("BakingBehavior", *root);
	}
	// On the main thread, where the scene's document may be written.
	zy::Entity& scene = zy::scene::getCurrentScene();
	if (&scene != &zy::Entity::null) shareLighting(graph, scene.getComponent<zy::Serializer>());

	root->initialize();
	root->process([](zy::Entity* entity) {
		if (entity->getUid() == 0) entity->initialize();
	});
	keepUids(graph);
	{
		std::lock_guard lock(storageMutex());
		recordUids(graph, targetStorage());
	}
	zy::scene::invalidateGraphs();
}
