// The sample data root's model is the one the tests generate, and it imports as the start
// scene expects it: two emissive cubes and a lamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../ext/gltf/model.h"

namespace {
	const std::string samplePath = std::string(ZY_TEST_SOURCE_DIR) + "/data/models/cubes/cubes.gltf";

	std::string readAll(const std::string& path) {
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}
}

// ZY_WRITE_SAMPLE_DATA=1 writes the file anew from the generator.
TEST(GraphSampleData, TheCubesModelIsTheGeneratedOne) {
	const std::string generated = gltftest::sampleCubes().gltf();
	if (std::getenv("ZY_WRITE_SAMPLE_DATA")) std::ofstream(samplePath, std::ios::binary) << generated;
	EXPECT_EQ(readAll(samplePath), generated) << "data/models/cubes/cubes.gltf differs from gltftest::sampleCubes(); ZY_WRITE_SAMPLE_DATA=1 writes it anew";

	const auto imported = gltftest::import(samplePath);
	ASSERT_TRUE(imported.ok);
	const auto& graph = imported.graph;
	ASSERT_EQ(graph.nodes.size(), 3u);
	// Mirrored along X: the red cube stands at -0.5, the green one at +0.5.
	const std::vector<std::pair<float, pod::Vector<float, 3>>> cubes{{-0.5f, {0.8f, 0.2f, 0.2f}}, {0.5f, {0.2f, 0.8f, 0.4f}}};
	for (std::size_t i = 0; i < cubes.size(); ++i) {
		const auto& node = graph.nodes[i];
		EXPECT_FLOAT_EQ(node.transform.position.x, cubes[i].first);
		EXPECT_FLOAT_EQ(node.transform.position.z, 0.5f);
		const auto& material = gltftest::at(imported.storage.materials, graph.materials[i]);
		for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(material.emissive[c], cubes[i].second[c]);
	}
	EXPECT_EQ(graph.nodes[2].name, "Lamp");
	ASSERT_TRUE(graph.lights.contains("Lamp"));
	EXPECT_FLOAT_EQ(graph.lights.at("Lamp").intensity, 2.0f);
	EXPECT_TRUE(std::as_const(graph.metadata)["renderer"]["skinned"].get<bool>()) << "the import records the layout it chose";
}
