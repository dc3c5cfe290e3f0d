#include <zy/engine/graph/file.h>

#include <sstream>
#include <utility>

std::string zy::graph::print(const pod::Graph& graph) {
	std::stringstream out;
	out << "Graph Data:"
		<< "\n\tImages: " << graph.images.size()
		<< "\n\tTextures: " << graph.textures.size()
		<< "\n\tMaterials: " << graph.materials.size()
		<< "\n\tLights: " << graph.lights.size()
		<< "\n\tMeshes: " << graph.meshes.size()
		<< "\n\tAnimations: " << graph.animations.size()
		<< "\n\tNodes: " << graph.nodes.size() << "\n";
	out << "Graph Tree: \n";

	// Depth first without recursion, so a deep tree cannot exhaust the stack; a child that is no
	// node, or one already printed, is skipped, so a graph that was never checked still ends.
	// Below maxPrintedDepth a subtree shows as one "…" line: indenting every line of a long chain
	// by its depth would make the text grow with the square of the depth.
	constexpr std::size_t maxPrintedDepth = 64;
	const std::string indent(maxPrintedDepth + 1, '\t');
	zy::stl::vector<bool> printed(graph.nodes.size(), false);
	zy::stl::vector<std::pair<const pod::Node*, std::size_t>> stack{{&graph.root, 1}};
	while (!stack.empty()) {
		const auto [node, depth] = stack.back();
		stack.pop_back();
		if (depth > maxPrintedDepth) {
			out.write(indent.data(), static_cast<std::streamsize>(depth)) << "\u2026\n";
			continue;
		}
		out.write(indent.data(), static_cast<std::streamsize>(depth)) << "Node[" << node->index << "] " << node->name << ":\n";
		for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
			if (*child < 0 || static_cast<std::size_t>(*child) >= graph.nodes.size() || printed[static_cast<std::size_t>(*child)]) continue;
			printed[static_cast<std::size_t>(*child)] = true;
			stack.push_back({&graph.nodes[static_cast<std::size_t>(*child)], depth + 1});
		}
	}
	return out.str();
}

zy::Serializer zy::graph::stats(const pod::Graph&) { return {}; }
