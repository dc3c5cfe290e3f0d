// One node of a graph, and its subtree, made into entities: name, transform, tag settings and
// documents, a light, the node's instances in the storage, its graphic and its physics bounds.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/transform_link.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/transform/json.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/thread/thread.h>

#include "runtime.h"
#include "../object/load/document.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace {
	using zy::graph::runtime::member;
	using zy::graph::runtime::text;
	using zy::graph::runtime::truthy;
	using Value = ext::json::Value;
	using vec3 = pod::Vector<float, 3>;

	// The name's last piece between underscores (empty pieces dropped) is "Orientation".
	bool orientationNode(const std::string& name) {
		const auto end = name.find_last_not_of('_');
		if (end == std::string::npos) return false;
		const auto start = name.find_last_of('_', end);
		const auto first = start == std::string::npos ? 0 : start + 1;
		return name.compare(first, end + 1 - first, "Orientation") == 0;
	}

	// What a refusal of the tag's document says first.
	std::string tagged(const pod::Graph& graph, const pod::Node& node, const std::string& action, const std::string& document) {
		return "Graph " + graph.name + ": node " + node.name + "'s tag would " + action + " " + document + ",";
	}

	// A document the tag names that is already being loaded on the requesting document's chain:
	// loading it here would repeat that load inside itself with every load of the graph.
	bool onRequestersChain(const pod::Graph& graph, const pod::Node& node, const std::string& action, const std::string& filename,
		const zy::document::Chain& chain) {
		return !filename.empty() && zy::document::refusedAsCycle(chain, filename, tagged(graph, node, action, filename));
	}

	// A document the tag brings in is one more document of the requesting document's load, one
	// link below it: within that load's nesting and children bounds, as its document assets are.
	bool admitted(const pod::Graph& graph, const pod::Node& node, const std::string& action, const std::string& document,
		const zy::document::Chain& chain) {
		return zy::document::admitChained(chain, tagged(graph, node, action, document));
	}

	// Documents named by tags are loaded only when the requesting document asked for them: a
	// graph file's own tags could otherwise pull any document of the data root into the scene.
	// What they load continues the requesting document's chain of documents.
	void runAction(const pod::Graph& graph, const pod::Node& node, zy::Entity& entity, const Value& tag, const zy::graph::runtime::NodeContext& context) {
		const Value asked = zy::graph::runtime::requestedTagOf(context.requested, node.name);
		const std::string action = text(member(asked, "action"));
		if (action.empty()) {
			const std::string fileAction = text(member(tag, "action"));
			if (!fileAction.empty())
				ZY_LOG_WARNING("Graph {}: node {} has a tag asking to {} a document that only the graph file gives; only the requesting document's tags may, ignored",
					graph.name, node.name, fileAction);
			return;
		}
		const std::string root = text(member(graph.metadata, "root"));
		const auto& filename = member(asked, "filename");
		if (action == "load") {
			zy::document::continueChain(entity, context.chain);
			if (filename.is_string()) {
				const std::string resolved = zy::io::resolveURI(filename.get<std::string>(), root);
				if (!onRequestersChain(graph, node, action, resolved, context.chain) && admitted(graph, node, action, resolved, context.chain))
					entity.load(resolved, false);
			} else if (const auto& payload = member(asked, "payload"); payload.is_object()) {
				if (!admitted(graph, node, action, "its payload", context.chain)) return;
				zy::Serializer document(payload);
				document["root"] = member(graph.metadata, "root");
				entity.load(document);
			}
		} else if (action == "attach") {
			const std::string resolved = zy::io::resolveURI(filename.is_string() ? filename.get<std::string>() : "", root);
			if (onRequestersChain(graph, node, action, resolved, context.chain) || !admitted(graph, node, action, resolved, context.chain)) return;
			zy::Entity& child = zy::document::loadChainedChild(entity, resolved, context.chain);
			child.getComponent<pod::Transform<float>>() = zy::transform::flatten(node.transform);
		}
	}

	Value lightSettings(pod::Graph& graph, const pod::Node& node, const pod::Light& light) {
		const auto& lights = member(graph.metadata, "lights");
		Value settings = Value::object();
		const auto& radius = member(lights, "radius");
		settings["radius"] = radius.is_array() ? radius : Value(Value::array({0.001f, light.range}));
		const auto& scale = member(lights, "scale");
		settings["power"] = light.intensity * (scale.is_number() ? scale.as<float>() : 1.0f);
		settings["color"] = Value::array({light.color.x, light.color.y, light.color.z});
		settings["shadows"] = truthy(member(lights, "shadows"));
		settings["dynamic"] = false;
		if (zy::string::matched(node.name, "/\\bspot\\b/")) settings["type"] = "spot";
		if (const auto& bias = member(lights, "bias"); bias.is_number()) settings["bias"] = bias.as<float>();
		// The node's own light settings, found by exact name; the entry is made when missing.
		auto& tags = graph.metadata["tags"];
		if (tags.is_object() || tags.is_null()) {
			const auto& overrides = tags[node.name]["light"];
			if (overrides.is_object())
				for (auto it = overrides.begin(); it != overrides.end(); ++it)
					if (it.key() != "transform") settings[it.key()] = static_cast<const Value&>(it.value());
		}
		return settings;
	}

	void placeLight(pod::Graph& graph, const pod::Node& node, zy::Entity& entity, zy::Serializer& document, const pod::Light& light) {
		entity.getComponent<zy::ObjectBehavior::Metadata>().isStatic = truthy(member(member(graph.metadata, "debug"), "static"));
		const Value settings = lightSettings(graph, node, light);
		entity.load("/light.json", false);
		for (auto it = settings.begin(); it != settings.end(); ++it) document["light"][it.key()] = static_cast<const Value&>(it.value());
	}

	void placeTransform(pod::Graph& graph, const pod::Node& node, zy::Entity& entity, pod::Transform<float>& transform, zy::Entity& parent,
		const Value& tag) {
		transform = node.transform;
		zy::transformLink::point(&entity, transform, &parent, parent.getComponent<pod::Transform<float>>(), true);
		const auto& settings = member(tag, "transform");
		if (truthy(member(settings, "offset"))) {
			const auto offset = zy::transform::decode(settings, pod::Transform<float>{});
			transform.position = transform.position + offset.position;
			transform.orientation = zy::quaternion::multiply(transform.orientation, offset.orientation);
			return;
		}
		zy::transform::decode(settings, transform);
		const auto& parentName = member(settings, "parent");
		if (!parentName.is_string()) return;
		pod::Node* other = zy::graph::find(graph, parentName.get<std::string>());
		if (!other) return;
		const bool reorient = truthy(member(settings, "reorient"));
		if (other->entity && other->entity->hasComponent<pod::Transform<float>>()) {
			auto& followed = other->entity->getComponent<pod::Transform<float>>();
			if (reorient) transform.position = followed.position - transform.position;
			zy::transformLink::point(&entity, transform, other->entity, followed);
			transform.position = zy::vector::negate(transform.position);
		} else {
			// The graph's own record: linked to the graph once an entity takes it in.
			if (reorient) transform.position = other->transform.position - transform.position;
			zy::transformLink::forget(transform);
			transform.reference = &other->transform;
		}
	}

	// Draw command k of the mesh's indirect data, or null when the data does not reach it.
	std::uint8_t* drawCommandBytes(zy::Mesh& mesh, std::size_t k) {
		auto& input = mesh.indirect;
		if (input.attributes.empty()) return nullptr;
		const auto& attribute = input.attributes.front();
		auto* buffer = mesh.findBuffer(input, attribute);
		if (!buffer) return nullptr;
		const std::uint64_t stride = input.size ? input.size : sizeof(pod::DrawCommand);
		const std::uint64_t at = attribute.offset + k * stride;
		if (at + sizeof(pod::DrawCommand) > buffer->size()) return nullptr;
		return buffer->data() + at;
	}

	void widen(pod::Instance::Bounds& bounds, const pod::Instance::Bounds& other) {
		for (int axis = 0; axis < 3; ++axis) {
			bounds.min[axis] = std::min(bounds.min[axis], other.min[axis]);
			bounds.max[axis] = std::max(bounds.max[axis], other.max[axis]);
		}
	}

	void placePhysics(zy::Entity& entity, zy::Serializer& document, zy::Mesh& mesh, const Value& tag, const pod::Matrix<float, 4, 4>& model,
		const pod::Instance::Bounds& bounds) {
		const auto& tagged = member(tag, "physics");
		if (tagged.is_object()) document["physics"] = tagged;
		if (!member(document, "physics").is_object()) return;
		const Value physics = member(document, "physics");
		if (text(member(physics, "type")) == "mesh") {
			auto& component = entity.getComponent<pod::Physics>();
			for (auto [key, field] : {std::pair{"mass", &component.mass}, {"friction", &component.friction}, {"restitution", &component.restitution}})
				if (member(physics, key).is_number()) *field = member(physics, key).as<float>();
			component.inertia = zy::vector::decode(member(physics, "inertia"), component.inertia);
			component.gravity = zy::vector::decode(member(physics, "gravity"), component.gravity);
			ext::reactphysics::create(entity, mesh);
			return;
		}
		const vec3 a = zy::matrix::multiply(model, bounds.min);
		const vec3 b = zy::matrix::multiply(model, bounds.max);
		const vec3 center = (a + b) * 0.5f;
		vec3 corner = (b - a) * 0.5f;
		for (int axis = 0; axis < 3; ++axis) corner[axis] = std::abs(corner[axis]);
		document["physics"]["center"] = zy::vector::encode(center);
		document["physics"]["corner"] = zy::vector::encode(corner);
	}

	struct Placed {
		zy::Entity& entity;
		zy::Serializer& document;
		const pod::Matrix<float, 4, 4>& model;
		std::uint32_t object;
	};

	void placeMesh(pod::Graph& graph, int index, const Placed& placed, const Value& tag, zy::graph::runtime::NodeContext& context) {
		const pod::Node& node = graph.nodes[static_cast<std::size_t>(index)];
		auto& storage = context.storage;
		const auto m = static_cast<std::size_t>(node.mesh);
		const std::uint32_t object = placed.object;
		const auto& model = placed.model;
		auto& mesh = *context.meshes[m].first;
		auto& primitives = *context.meshes[m].second;
		// Each instance points at its own node's skin (remapped to its first joint matrix later).
		const bool skinned = context.skinned && node.skin >= 0 && static_cast<std::size_t>(node.skin) < graph.skins.size();

		pod::Instance::Bounds bounds;
		const std::uint64_t commands = mesh.indirect.count;
		const bool numbered = commands && primitives.size() >= commands;
		const auto first = static_cast<std::uint32_t>(storage.instances.keys.size());
		for (std::size_t k = 0; k < primitives.size(); ++k) {
			const auto number = static_cast<std::uint32_t>(storage.instances.keys.size());
			const std::string name = std::to_string(number);
			graph.instances.push_back(name);
			auto& instance = storage.instances[name];
			instance = primitives[k].instance;
			instance.model = instance.previous = model;
			instance.objectID = object;
			instance.jointID = skinned ? node.skin : -1;
			widen(bounds, instance.bounds);
			if (!numbered || k >= commands) continue;
			if (auto* bytes = drawCommandBytes(mesh, k)) std::memcpy(bytes + offsetof(pod::DrawCommand, instanceID), &number, sizeof(number));
		}
		if (!primitives.empty()) context.uses[m].push_back(first);

		if (context.separate && context.render && zy::graph::runtime::gpu())
			zy::graph::initializeGraphics(graph, storage, placed.entity, mesh);
		placePhysics(placed.entity, placed.document, mesh, tag, model, bounds);
	}
}

namespace {
	// The node made into an entity under `parent`: name, transform, tag settings and documents,
	// light, instances; null when it is left out (and its subtree with it).
	zy::Entity* placeNode(pod::Graph& graph, int index, zy::Entity& parent, zy::graph::runtime::NodeContext& context) {
		const Value tag = zy::graph::runtime::tagOf(graph, graph.nodes[static_cast<std::size_t>(index)].name);
		if (zy::graph::runtime::leftOut(graph.nodes[static_cast<std::size_t>(index)], tag, zy::graph::runtime::baking(graph))) return nullptr;
		// The node list does not change below: the reference stays valid.
		pod::Node& node = graph.nodes[static_cast<std::size_t>(index)];
		auto light = graph.lights.find(node.name);

		zy::Entity& entity = *new zy::Entity();
		parent.addChild(entity);
		node.entity = &entity;
		// Loading a document below replaces the document's contents, not the component.
		auto& document = entity.getComponent<zy::Serializer>();

		if (tag.is_object()) {
			runAction(graph, node, entity, tag, context);
			if (const auto& isStatic = member(tag, "static"); isStatic.is_boolean())
				entity.getComponent<zy::ObjectBehavior::Metadata>().isStatic = isStatic.get<bool>();
		}
		if (light != graph.lights.end()) placeLight(graph, node, entity, document, light->second);
		entity.setName(node.name);
		// After the documents, which would replace them.
		auto& system = document["system"]["graph"];
		system["name"] = node.name;
		system["index"] = index;
		auto& transform = entity.getComponent<pod::Transform<float>>();
		placeTransform(graph, node, entity, transform, parent, tag);

		auto& storage = context.storage;
		const auto object = static_cast<std::uint32_t>(storage.entities.keys.size());
		storage.entities[std::to_string(object)] = {&entity, 0};

		// Every node's, so that its children's come from it.
		const auto model = context.model(transform);
		if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < graph.meshes.size())
			placeMesh(graph, index, {entity, document, model, object}, tag, context);
		return &entity;
	}
}

bool zy::graph::runtime::leftOut(const pod::Node& node, const Value& tag, bool baking) {
	if (orientationNode(node.name)) return true;
	if (!tag.is_object()) return false;
	if (truthy(member(tag, "ignore"))) return true;
	const auto& bake = member(tag, "bake");
	return baking && bake.is_boolean() && !bake.get<bool>();
}

bool zy::graph::runtime::baking(const pod::Graph& graph) {
	const auto& enabled = member(member(graph.metadata, "baking"), "enabled");
	return enabled.is_boolean() && enabled.get<bool>();
}

void zy::graph::runtime::processNodes(pod::Graph& graph, const zy::stl::vector<std::int32_t>& roots, zy::Entity& parent, NodeContext& context) {
	if (walkNodes(graph, roots, &parent, [&](std::int32_t index, zy::Entity* above) { return placeNode(graph, index, *above, context); }))
		ZY_LOG_ERROR("Graph {}: its nodes nest more than {} deep; those below are left out", graph.name, maxNodeDepth);
}

void zy::graph::runtime::processNode(pod::Graph& graph, int index, zy::Entity& parent, NodeContext& context) {
	processNodes(graph, {index}, parent, context);
}

zy::graph::runtime::NodeContext::NodeContext(pod::Graph& graph, pod::Graph::Storage& storage, const ext::json::Value& requested,
	const pod::DocumentChain& chain)
	: storage(storage), requested(requested), chain(chain) {
	// A graph that no document's load asked for: what its tags bring in is a load of its own.
	if (!this->chain.load) this->chain.load = std::make_shared<pod::DocumentLoad>();
	uses.resize(graph.meshes.size());
	// A mesh without a primitive list of its own (the lists run parallel to the meshes) has none.
	static zy::stl::vector<pod::Primitive> none;
	meshes.reserve(graph.meshes.size());
	for (std::size_t m = 0; m < graph.meshes.size(); ++m)
		meshes.emplace_back(&storage.meshes[graph.meshes[m]], m < graph.primitives.size() ? &storage.primitives[graph.primitives[m]] : &none);
	const auto& renderer = member(graph.metadata, "renderer");
	skinned = truthy(member(renderer, "skinned"));
	separate = truthy(member(renderer, "separate"));
	render = truthy(member(renderer, "render"));
}

pod::Matrix<float, 4, 4> zy::graph::runtime::NodeContext::model(const pod::Transform<float>& transform) {
	if (zy::transform::detail::isLast(transform)) return zy::transform::local(transform);
	const auto above = models.find(transform.reference);
	const auto result = zy::matrix::multiply(above != models.end() ? above->second : zy::transform::model(*transform.reference, false),
		zy::transform::local(transform));
	models[&transform] = result;
	return result;
}

void zy::graph::process(pod::Graph& graph, int index, zy::Entity& parent) {
	const runtime::TagsAhead tags(graph, graph.metadata, graph.metadata, runtime::TagsAhead::namesOf(graph));
	std::lock_guard lock(storageMutex());
	runtime::NodeContext context(graph, targetStorage(), graph.metadata, {});
	runtime::processNode(graph, index, parent, context);
}
