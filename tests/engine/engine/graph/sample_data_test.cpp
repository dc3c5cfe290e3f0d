// The sample data root's models are the ones the tests generate, and they import as the start
// scene expects them: two emissive cubes and a lamp, and a swing sliding to and fro above them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <zy/engine/graph/graph.h>
#include <zy/ext/gltf/gltf.h>

#include "../../ext/gltf/model.h"

namespace {
	const std::string samplePath = std::string(ZY_TEST_SOURCE_DIR) + "/data/models/cubes/cubes.gltf";
	const std::string swingPath = std::string(ZY_TEST_SOURCE_DIR) + "/data/models/swing/swing.gltf";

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

// ZY_WRITE_SAMPLE_DATA=1 writes the file anew from the generator. The square's joint slides out
// to glTF x 0.5 (mirrored: -0.5), rests, slides back and rests, every 2.5 s, above the cubes.
TEST(GraphSampleData, TheSwingModelIsTheGeneratedOne) {
	const std::string generated = gltftest::sampleSwing().gltf();
	if (std::getenv("ZY_WRITE_SAMPLE_DATA")) std::ofstream(swingPath, std::ios::binary) << generated;
	EXPECT_EQ(readAll(swingPath), generated) << "data/models/swing/swing.gltf differs from gltftest::sampleSwing(); ZY_WRITE_SAMPLE_DATA=1 writes it anew";

	const auto document = nlohmann::json::parse(readAll(std::string(ZY_TEST_SOURCE_DIR) + "/data/scenes/start/swing.json"));
	EXPECT_EQ(document["assets"], nlohmann::json::array({"/swing/swing.gltf"}));
	EXPECT_EQ(document["metadata"]["graph"]["animation"], "swing");
	const auto scene = nlohmann::json::parse(readAll(std::string(ZY_TEST_SOURCE_DIR) + "/data/scenes/start/scene.json"));
	EXPECT_NE(std::find(scene["assets"].begin(), scene["assets"].end(), "swing.json"), scene["assets"].end()) << "the start scene loads it";

	zy::graph::storage = {};
	pod::Graph graph;
	ASSERT_TRUE(ext::gltf::import(swingPath, zy::Serializer(ext::json::Value::object()), graph, zy::graph::storage));
	ASSERT_EQ(graph.nodes.size(), 3u);
	zy::graph::animate(graph, "swing", 1.0f, true);
	zy::graph::update(graph, 1.0f);
	for (auto [time, x] : {std::pair{0.0f, 0.0f}, {0.25f, -0.25f}, {0.75f, -0.5f}, {1.5f, -0.25f}, {2.25f, 0.0f}}) {
		graph.settings.animations.times["swing"] = time;
		zy::graph::update(graph, 0.0f);
		EXPECT_NEAR(graph.nodes[1].transform.position.x, x, 1e-5f) << "at " << time;
		// The square's centre rests at y 0.6, clear of the cubes (y within 0.25 of 0).
		EXPECT_NEAR(zy::graph::storage.joints["Rig"][1].components[12], x, 1e-5f) << "at " << time;
	}
	zy::graph::storage = {};
}
