#include <zy/engine/graph/file.h>

TEST(GraphDump, PrintsTheCountsAndTheTree) {
	pod::Graph graph;
	graph.root.name = "root";
	graph.root.children = {0};
	graph.nodes.resize(2);
	graph.nodes[0].name = "body";
	graph.nodes[0].index = 0;
	graph.nodes[0].children = {1};
	graph.nodes[1].name = "arm";
	graph.nodes[1].index = 1;
	graph.meshes = {"a", "b"};
	EXPECT_EQ(zy::graph::print(graph),
		"Graph Data:\n\tImages: 0\n\tTextures: 0\n\tMaterials: 0\n\tLights: 0\n\tMeshes: 2\n\tAnimations: 0\n\tNodes: 2\n"
		"Graph Tree: \n\tNode[-1] root:\n\t\tNode[0] body:\n\t\t\tNode[1] arm:\n");

	// Children print in their list's order, an unnamed node with nothing after "] ".
	graph.root.children = {1, 0};
	graph.nodes[0].children.clear();
	graph.nodes[1].name.clear();
	const auto text = zy::graph::print(graph);
	EXPECT_NE(text.find("\tNode[-1] root:\n\t\tNode[1] :\n\t\tNode[0] body:\n"), std::string::npos) << text;

	EXPECT_TRUE(zy::graph::stats(graph).is_null());
	EXPECT_EQ(zy::graph::print(pod::Graph{}).substr(zy::graph::print(pod::Graph{}).find("Graph Tree")), "Graph Tree: \n\tNode[-1] :\n");
}

// A long chain prints its first 64 levels and one "…" line for the rest: the text stays
// linear in the node count instead of growing with the square of the depth.
TEST(GraphDump, DeepChainsStopAtTheDepthCap) {
	pod::Graph graph;
	graph.root.children = {0};
	const std::size_t count = 20000;
	graph.nodes.resize(count);
	for (std::size_t i = 0; i < count; ++i) {
		graph.nodes[i].index = std::int32_t(i);
		if (i + 1 < count) graph.nodes[i].children = {std::int32_t(i + 1)};
	}
	const auto text = zy::graph::print(graph);
	const auto tree = text.substr(text.find("Graph Tree: \n") + 13);
	EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 65);
	EXPECT_NE(tree.find(std::string(64, '\t') + "Node[62] :\n" + std::string(65, '\t') + "\u2026\n"), std::string::npos);
	EXPECT_EQ(tree.find("Node[63]"), std::string::npos);
	EXPECT_LT(text.size(), 4096u);
}
