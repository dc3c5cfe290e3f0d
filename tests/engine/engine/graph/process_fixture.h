#pragma once

// Graphs built in memory for the processing tests: meshes of the scene-graph vertex format with
// one primitive and one draw command each, nodes drawing them, and what processing made of them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zy/engine/graph/graph.h>

#include "fixture.h"
#include "../object/load/fixture.h"

namespace graphtest {
	class ProcessFixture : public zy::test::DocumentFixture {
	protected:
		void TearDown() override {
			// Entities never started stay until queued: their roots go with the test.
			for (auto* root : roots)
				if (root) root->queueDeletion();
			zy::graph::storage = {};
			zy::test::DocumentFixture::TearDown();
		}

		// `vertices` per mesh (a strip: (n - 2) triangles), nodes drawing the meshes of `nodeMeshes`
		// (-1: none), all children of the root. Mesh i is "<name>.m<i>"; node i "n<i>".
		pod::Graph meshGraph(pod::Graph::Storage& storage, const std::string& name, const std::vector<std::size_t>& vertices,
			const std::vector<int>& nodeMeshes) {
			pod::Graph graph;
			graph.name = name;
			graph.metadata = ext::json::Value::object();
			graph.root.name = "root";
			for (std::size_t m = 0; m < vertices.size(); ++m) {
				const std::string mesh = name + ".m" + std::to_string(m);
				graph.meshes.push_back(mesh);
				graph.primitives.push_back(mesh);
				storage.meshes[mesh] = graphtest::mesh(false, float(m), vertices[m]);
				pod::Primitive primitive;
				std::memcpy(&primitive.drawCommand, storage.meshes[mesh].getBuffer(storage.meshes[mesh].indirect, 0).data(), sizeof(pod::DrawCommand));
				primitive.instance.bounds.min = {-1, -1, -1};
				primitive.instance.bounds.max = {1, 1, 1};
				storage.primitives[mesh] = {primitive};
			}
			for (std::size_t n = 0; n < nodeMeshes.size(); ++n) {
				auto& node = graph.nodes.emplace_back();
				node.name = "n" + std::to_string(n);
				node.index = std::int32_t(n);
				node.mesh = nodeMeshes[n];
				graph.root.children.push_back(std::int32_t(n));
			}
			return graph;
		}

		// Processes into the storage in use (the process-wide one while no scene is loaded).
		void process(pod::Graph& graph, const ext::json::Value* requested = nullptr, const pod::DocumentChain& chain = {}) {
			std::lock_guard lock(zy::graph::storageMutex());
			zy::graph::process(graph, zy::graph::targetStorage(), requested, chain);
			roots.push_back(graph.root.entity);
		}

		static std::vector<pod::DrawCommand> commands(const zy::Mesh& mesh) {
			std::vector<pod::DrawCommand> out(mesh.indirect.count);
			if (!out.empty()) std::memcpy(out.data(), mesh.getBuffer(mesh.indirect, 0).data(), out.size() * sizeof(pod::DrawCommand));
			return out;
		}

		static const ext::json::Value& document(zy::Entity& entity) { return std::as_const(entity.getComponent<zy::Serializer>()); }

		std::vector<zy::Entity*> roots;
	};
}
