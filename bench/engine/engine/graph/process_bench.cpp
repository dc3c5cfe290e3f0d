// Processing a graph of 1k and 10k mesh nodes drawing 8 meshes into one merged mesh, beside a
// hand-written floor of the work it cannot avoid: a pooled entity per node under the root, one
// instance per node stored by its decimal name, and the meshes' bytes joined once with a draw
// command per node. Neither side touches a GPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>

#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/mesh/graph_vertex.h>

namespace {
	constexpr std::size_t processedMeshes = 8;

	// A strip of `count` vertices in the scene-graph vertex format, with its one draw command.
	zy::Mesh stripMesh(float seed, std::size_t count) {
		zy::Mesh mesh;
		mesh.bind<zy::graph::mesh::Base, std::uint32_t>(false);
		for (std::size_t i = 0; i < count; ++i) {
			zy::graph::mesh::Base v{};
			v.position = {seed + float(i), -float(i), 0.5f};
			v.normal = {0, 1, 0};
			mesh.insertVertex(v);
		}
		for (std::uint32_t i = 0; i + 2 < count; ++i) {
			const std::uint32_t triangle[] = {i, i + 1, i + 2};
			mesh.insertIndices(triangle, 3);
		}
		mesh.generateIndirect();
		mesh.updateDescriptor();
		return mesh;
	}

	struct ProcessSample {
		pod::Graph graph;
		pod::Graph::Storage storage;
	};

	// Nodes in a flat list under the root, node i drawing mesh i % 8 (strips of 64 vertices).
	ProcessSample processSample(std::size_t nodes) {
		ProcessSample s;
		auto& graph = s.graph;
		graph.name = "bench";
		graph.metadata = ext::json::Value::object();
		graph.root.name = "root";
		for (std::size_t m = 0; m < processedMeshes; ++m) {
			const std::string name = "mesh" + std::to_string(m);
			graph.meshes.push_back(name);
			graph.primitives.push_back(name);
			s.storage.meshes[name] = stripMesh(float(m), 64);
			s.storage.primitives[name] = {pod::Primitive{}};
		}
		graph.nodes.resize(nodes);
		for (std::size_t n = 0; n < nodes; ++n) {
			auto& node = graph.nodes[n];
			node.name = "node" + std::to_string(n);
			node.index = std::int32_t(n);
			node.mesh = std::int32_t(n % processedMeshes);
			node.transform.position = {float(n), 0, 0};
			graph.root.children.push_back(std::int32_t(n));
		}
		return s;
	}

	void releaseTree(zy::Entity* root) {
		if (root) root->queueDeletion();
		zy::instantiator::collect();
	}

	void BM_GraphProcessMerged(benchmark::State& state) {
		const ProcessSample base = processSample(std::size_t(state.range(0)));
		// Copied and released outside the timed part.
		std::optional<ProcessSample> copy;
		for (auto _ : state) {
			state.PauseTiming();
			copy.emplace(base);
			auto& s = *copy;
			state.ResumeTiming();
			zy::graph::process(s.graph, s.storage);
			benchmark::DoNotOptimize(s.storage.instances.keys.data());
			state.PauseTiming();
			releaseTree(s.graph.root.entity);
			copy.reset();
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}

	// The floor: what any processing of these nodes does at the least.
	void BM_GraphProcessFloor(benchmark::State& state) {
		const ProcessSample base = processSample(std::size_t(state.range(0)));
		std::optional<ProcessSample> copy;
		for (auto _ : state) {
			state.PauseTiming();
			copy.emplace(base);
			auto& s = *copy;
			state.ResumeTiming();
			zy::Entity& root = *new zy::Entity();
			zy::stl::KeyMap<pod::Instance> instances;
			zy::Mesh merged;
			merged.bind<zy::graph::mesh::Base, std::uint32_t>(false);
			zy::stl::vector<std::uint32_t> offsets(processedMeshes);
			for (std::size_t m = 0; m < processedMeshes; ++m) {
				offsets[m] = std::uint32_t(merged.index.count);
				const auto& mesh = s.storage.meshes[s.graph.meshes[m]];
				merged._insertVs(merged.vertex, mesh, mesh.vertex);
				merged._insertIs(merged.index, mesh, mesh.index);
			}
			zy::stl::vector<pod::DrawCommand> commands;
			commands.reserve(s.graph.nodes.size());
			for (auto& node : s.graph.nodes) {
				zy::Entity& entity = *new zy::Entity();
				root.addChild(entity);
				entity.setName(node.name);
				entity.getComponent<pod::Transform<float>>() = node.transform;
				node.entity = &entity;
				const std::string name = std::to_string(instances.keys.size());
				auto& instance = instances[name];
				instance.model = zy::transform::model(node.transform);
				pod::DrawCommand command{};
				command.indexID = offsets[std::size_t(node.mesh)];
				command.instanceID = std::uint32_t(instances.keys.size() - 1);
				commands.push_back(command);
			}
			merged._insertIs(merged.indirect, commands.data(), commands.size(), 0);
			benchmark::DoNotOptimize(instances.keys.data());
			state.PauseTiming();
			releaseTree(&root);
			// What the floor made goes with the sample, outside the timed part as processing's does.
			instances = {};
			merged = zy::Mesh{};
			commands = {};
			copy.reset();
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}
}

BENCHMARK(BM_GraphProcessMerged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphProcessFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
