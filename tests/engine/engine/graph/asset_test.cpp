#include <zy/engine/asset/asset.h>

#include "fixture.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace {
	class GraphAsset : public ::testing::Test {
	protected:
		void TearDown() override { zy::graph::storage = {}; }
		zy::test::TemporaryFolder folder;
	};
}

// A graph asset is read into the asset map, its records into the storage in use; one that
// cannot be read is a failed load that stores nothing.
TEST_F(GraphAsset, LoadsGraphFilesInBothFormsAndFailsOnUnreadableOnes) {
	pod::Graph::Storage written;
	auto graph = graphtest::sample(written, {{"combined", true}});
	const auto combined = zy::graph::save(graph, folder.file("tree.gltf"), written);
	graph.metadata["exporter"]["combined"] = false;
	const auto document = zy::graph::save(graph, folder.file("tree.gltf"), written);

	for (const auto& path : {combined, document}) {
		auto payload = zy::asset::resolveToPayload(path);
		ASSERT_EQ(payload.type, zy::asset::Type::GRAPH) << path;
		payload.metadata = ext::json::Value{{"key", "tree"}};
		EXPECT_EQ(zy::asset::load(payload), path);
		ASSERT_TRUE(zy::asset::has(path));
		const auto& loaded = zy::asset::get<pod::Graph>(path);
		EXPECT_EQ(loaded.nodes.size(), 3u);
		// Processed: the merged mesh follows the graph's own, keyed like them.
		EXPECT_EQ(loaded.meshes, (pod::Graph::names_t{"tree:body", "tree:arm", "tree:" + path + "/root"}));
		EXPECT_TRUE(zy::graph::storage.meshes.map.contains("tree:arm")) << "the records go to the storage in use";
		zy::asset::remove(path);
	}

	const std::vector<std::pair<std::string, const char*>> failures = {
		{folder.put("broken.graph", "{\"nodes\": ["), "Failed to read JSON file"},
		{folder.put("model.glb", "glTF"), "glTF error: failed to parse file"},
	};
	for (const auto& [path, error] : failures) {
		auto payload = zy::asset::resolveToPayload(path);
		test::LogCapture log;
		EXPECT_EQ(zy::asset::load(payload), "") << path;
		EXPECT_FALSE(zy::asset::has(path)) << path;
		const auto lines = log.lines();
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(error) != std::string::npos; })) << path;
	}
}
