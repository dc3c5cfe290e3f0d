// The graph drawn as one: every mesh its nodes draw, appended into one mesh with one draw
// command per primitive and node, drawn by one graphic on the root entity.
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/io/log.h>
#include <zy/utils/mesh/graph_vertex.h>
#include <zy/utils/mesh/type_code.h>

#include "process.h"
#include "runtime.h"

#include <cstring>

namespace {
	using zy::graph::runtime::member;
	using zy::graph::runtime::truthy;

	// The mesh's draw commands as its indirect input holds them.
	zy::stl::vector<pod::DrawCommand> commandsOf(const zy::Mesh& mesh) {
		zy::stl::vector<pod::DrawCommand> commands;
		const auto& input = mesh.indirect;
		if (input.attributes.empty() || !input.count) return commands;
		const auto& attribute = input.attributes.front();
		const auto* buffer = mesh.findBuffer(input, attribute);
		if (!buffer) return commands;
		const std::uint64_t stride = input.size ? input.size : sizeof(pod::DrawCommand);
		for (std::uint64_t k = 0; k < input.count; ++k) {
			const std::uint64_t at = attribute.offset + k * stride;
			if (at + sizeof(pod::DrawCommand) > buffer->size()) break;
			std::memcpy(&commands.emplace_back(), buffer->data() + at, sizeof(pod::DrawCommand));
		}
		return commands;
	}

	void convertAttributes(zy::Mesh& mesh, const std::string& conversion) {
		if (conversion == "float16") mesh.convert<float, zy::float16>();
		else if (conversion == "bfloat16") mesh.convert<float, zy::bfloat16>();
		else if (conversion == "uint16_t") mesh.convert<float, std::uint16_t>();
		else if (conversion == "float") {
			mesh.convert<zy::float16, float>();
			mesh.convert<zy::bfloat16, float>();
			mesh.convert<std::uint16_t, float>();
		}
	}
}

zy::stl::vector<bool> zy::graph::processing::drawnMeshes(const pod::Graph& graph, const pod::Graph::Storage& storage) {
	zy::stl::vector<bool> drawn(graph.meshes.size(), false);
	// A node draws its mesh when the mesh has primitives (the lists run parallel to the meshes).
	const auto primitives = [&](std::size_t m) {
		if (m >= graph.primitives.size()) return false;
		const auto* list = storage.primitives.find(graph.primitives[m]);
		return list && !list->empty();
	};
	// Whether baking runs, and so whether a node kept out of baking is placed, is settled with
	// the lightmaps during processing: such a node counts here.
	runtime::walkNodes(graph, graph.root.children, &graph.root, [&](std::int32_t index, const pod::Node*) -> const pod::Node* {
		const pod::Node& node = graph.nodes[static_cast<std::size_t>(index)];
		if (runtime::leftOut(node, runtime::tagOf(graph, node.name), false)) return nullptr;
		if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < drawn.size() && primitives(static_cast<std::size_t>(node.mesh)))
			drawn[static_cast<std::size_t>(node.mesh)] = true;
		return &node;
	});
	return drawn;
}

zy::graph::processing::MergedData zy::graph::processing::mergeData(pod::Graph& graph, pod::Graph::Storage& storage,
	const zy::stl::vector<bool>& drawn) {
	const std::string name = runtime::keyed(graph, graph.name + "/" + graph.root.name);
	const std::size_t sources = std::min(graph.meshes.size(), drawn.size());
	MergedData data;
	data.parts.resize(sources);
	// The meshes that go in, each once, and the room for all of them made at once.
	zy::stl::vector<zy::Mesh*> meshes(sources, nullptr);
	std::uint64_t vertices = 0, indices = 0, instances = 0;
	for (std::size_t m = 0; m < sources; ++m) {
		data.parts[m].asked = drawn[m];
		if (!drawn[m] || graph.meshes[m] == name) continue;
		const auto tag = runtime::tagOf(graph, graph.meshes[m]);
		if (tag.is_object() && truthy(member(tag, "ignore"))) continue;
		auto& part = data.parts[m];
		auto* mesh = storage.meshes.find(graph.meshes[m]);
		if (mesh) {
			mesh->updateDescriptor();
			part.commands = commandsOf(*mesh);
		} else {
			data.complete = false;
		}
		// A mesh whose primitives were all left out (each said why when it was) draws nothing.
		if (part.commands.empty()) {
			ZY_LOG_DEBUG("Graph {}: mesh {} has no draw commands", graph.name, graph.meshes[m]);
			continue;
		}
		meshes[m] = mesh;
		vertices += mesh->vertex.count;
		indices += mesh->index.count;
		instances += mesh->instance.count;
	}

	auto& merged = data.mesh;
	// The vertex shader variants read exactly the attributes of their layout.
	const bool skinned = truthy(member(member(graph.metadata, "renderer"), "skinned"));
	merged._bindI(merged.indirect, sizeof(pod::DrawCommand), ext::vulkan::typeCode::none, 1);
	if (skinned) merged._bindV(merged.vertex, zy::graph::mesh::Skinned::descriptor);
	else merged._bindV(merged.vertex, zy::graph::mesh::Base::descriptor);
	merged._bindI(merged.index, sizeof(std::uint32_t), zy::mesh::typeCode<std::uint32_t>, 1);
	merged._bind(zy::Mesh::defaultInterleaved);
	merged._reserveVs(merged.vertex, vertices);
	merged._reserveIs(merged.index, indices, 0);
	merged._reserveVs(merged.instance, instances);

	for (std::size_t m = 0; m < sources; ++m) {
		if (!meshes[m]) continue;
		const zy::Mesh& mesh = *meshes[m];
		auto& part = data.parts[m];
		part.vertexBase = merged.vertex.count;
		part.indexBase = merged.index.count;
		merged._insertVs(merged.vertex, mesh, mesh.vertex);
		merged._insertIs(merged.index, mesh, mesh.index);
		merged._insertVs(merged.instance, mesh, mesh.instance);
		// Indices the layouts kept apart (a warning said so) would leave its commands pointing past the data.
		part.in = merged.index.count == part.indexBase + mesh.index.count;
	}
	convertAttributes(merged, runtime::text(member(member(graph.metadata, "decode"), "conversion")));
	merged.updateDescriptor();
	return data;
}

void zy::graph::processing::mergeMeshes(pod::Graph& graph, pod::Graph::Storage& storage, const runtime::NodeContext& nodes,
	MergedData* ahead) {
	MergedData now;
	// A mesh drawn now that the data merged ahead left out (processing placed a node the look
	// ahead did not expect): merged again, as it is now.
	bool missed = false;
	for (std::size_t m = 0; ahead && m < ahead->parts.size() && m < nodes.uses.size(); ++m) missed = missed || (!ahead->parts[m].asked && !nodes.uses[m].empty());
	if (!ahead || missed) {
		ahead = nullptr;
		zy::stl::vector<bool> drawn(graph.meshes.size(), false);
		for (std::size_t m = 0; m < drawn.size() && m < nodes.uses.size(); ++m) drawn[m] = !nodes.uses[m].empty();
		now = mergeData(graph, storage, drawn);
		ahead = &now;
	}
	const std::size_t sources = graph.meshes.size();
	const std::string name = runtime::keyed(graph, graph.name + "/" + graph.root.name);
	graph.root.mesh = static_cast<std::int32_t>(sources);
	graph.meshes.push_back(name);
	auto& merged = storage.meshes[name];
	merged = std::move(ahead->mesh);

	zy::stl::vector<pod::DrawCommand> commands;
	for (std::size_t m = 0; m < ahead->parts.size() && m < nodes.uses.size(); ++m) {
		const auto& part = ahead->parts[m];
		const auto& uses = nodes.uses[m];
		if (!part.in || uses.empty()) continue;
		const std::size_t primitives = m < graph.primitives.size() ? storage.primitives[graph.primitives[m]].size() : 0;
		// The mesh's data once, its commands once per node that draws it, each with that node's instances.
		for (const std::uint32_t first : uses) {
			for (std::size_t k = 0; k < part.commands.size(); ++k) {
				pod::DrawCommand command = part.commands[k];
				command.indexID += static_cast<std::uint32_t>(part.indexBase);
				command.vertexID += static_cast<std::int32_t>(part.vertexBase);
				if (primitives >= part.commands.size()) command.instanceID = first + static_cast<std::uint32_t>(k);
				commands.push_back(command);
			}
		}
	}
	merged._insertIs(merged.indirect, commands.data(), commands.size(), 0);
	merged.updateDescriptor();
	// A graph with nothing to draw (no scene, no meshes, or only meshes left out) is valid: it
	// gets no graphic, so no pipeline is made for it.
	if (commands.empty()) {
		ZY_LOG_DEBUG("Graph {}: nothing to draw", graph.name);
		return;
	}
	zy::Entity& root = *graph.root.entity;
	root.getComponent<ext::vulkan::Graphic>();
	if (runtime::gpu()) zy::graph::initializeGraphics(graph, storage, root, merged);
}
