#include <zy/engine/graph/file.h>

#include "model.h"
#include "../../../support/log_capture.h"

namespace gltftest {
namespace {
	// A model with a bit of everything the graph files keep (samplers aside: the files keep
	// only some of their settings).
	Model everything() {
		Model m = triangle();
		m.add("images", {{"uri", dataUri("image/png", png(2, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}))}});
		m.add("textures", {{"source", 0}});
		m.add("materials", {{"name", "Paint"}, {"alphaMode", "MASK"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
		m.doc["meshes"][0]["primitives"][0]["material"] = 0;
		m.doc["nodes"][0]["children"] = {1};
		m.add("nodes", {{"name", "Lamp"}, {"rotation", {0, 0, 0.7071068, 0.7071068}}});
		m.doc["extensions"]["KHR_lights_punctual"]["lights"] = json::array({{{"name", "Lamp"}, {"type", "point"}, {"color", {1, 0.5, 0}}}});
		const int times = m.floats({0, 1}, "SCALAR", 1), turns = m.floats({0, 0, 0, 1, 0, 0, 1, 0}, "VEC4", 4);
		m.add("animations", {{"name", "Spin"}, {"samplers", json::array({{{"input", times}, {"output", turns}}})},
			{"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}}})}});
		m.add("skins", {{"name", "Rig"}, {"joints", {1}}});
		return m;
	}

	class GltfExport : public ::testing::Test {
	protected:
		void TearDown() override { zy::graph::storage = {}; }
		zy::test::TemporaryFolder folder;
	};
}

// With the exporter on, the imported graph is written as a graph file, which reads back as the
// same graph; the returned graph is named after that file and no longer counts as lightmapped.
TEST_F(GltfExport, ExportedGraphReadsBackTheSame) {
	const std::string model = everything().write(folder, "lamp", true);
	const auto in = import(model, {{"exporter", {{"enabled", true}}}, {"lights", {{"lightmapped", true}}}});
	ASSERT_TRUE(in.ok);
	const std::string document = folder.path() + "//lamp//graph.json";
	EXPECT_EQ(in.graph.name, document);
	EXPECT_EQ(in.graph.metadata["lights"]["lightmapped"], false);

	pod::Graph read;
	pod::Graph::Storage storage;
	test::LogCapture log;
	ASSERT_TRUE(zy::graph::read(document, zy::Serializer(), read, storage));
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
	graphtest::expectSameGraph(in.graph, in.storage, read, storage);
	EXPECT_EQ(read.metadata["lights"]["lightmapped"], true) << "the file keeps the settings as they were before";
}

// Models load through the graph loader into the storage in use, one set of records per key;
// a model that cannot be parsed is no loaded graph.
TEST_F(GltfExport, ModelsLoadIntoTheStorageInUse) {
	const std::string model = everything().write(folder, "lamp", false);
	for (const char* key : {"car", "truck"}) {
		pod::Graph graph;
		EXPECT_TRUE(zy::graph::load(model, zy::Serializer(json{{"key", key}, {"renderer", {{"atlas", true}}}}), graph));
		EXPECT_EQ(graph.meshes, pod::Graph::names_t{std::string(key) + ":Tri"});
	}
	for (const char* name : {"car:Tri", "truck:Tri"}) EXPECT_EQ(at(zy::graph::storage.meshes, name).vertex.count, 3u) << name;
	EXPECT_TRUE(zy::graph::storage.materials.map.contains("car:Paint"));
	EXPECT_TRUE(zy::graph::storage.materials.map.contains("truck:Paint"));
	EXPECT_EQ(zy::graph::storage.atlases.keys, zy::stl::vector<std::string>{model + "/atlas"}) << "both keys share the model's atlas";

	// Only "glb" and "gltf", in lower case, are models.
	const auto upper = ext::gltf::load(folder.put("LAMP.GLB", everything().glb()));
	EXPECT_TRUE(upper.meshes.empty());

	pod::Graph broken;
	EXPECT_FALSE(zy::graph::load(folder.put("broken.glb", "glTF"), {}, broken));
}
}
