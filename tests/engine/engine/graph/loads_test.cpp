// Graphs read on loader threads while scenes change: a load finishing after its scene (or its
// requesting entity) is gone is dropped with one DEBUG line and writes no storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/time/frame_clock.h>

#include "fixture.h"
#include "../../ext/gltf/model.h"
#include "../../../support/assets.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace {
	class GraphLoads : public testing::Test {
	protected:
		void SetUp() override {
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			zy::Entity::deferLazyCalls = true;
			zy::time::current = 10.0;
			std::filesystem::create_directories(folder.file("models"));
			model = gltftest::triangle().write(folder, "models/triangle", false);
		}
		void TearDown() override {
			test::finishAssetJobs();
			zy::scene::destroy();
			zy::instantiator::collect();
			zy::hooks.removeHooks();
			zy::graph::storage = {};
		}

		static std::size_t count(const test::LogCapture& log, const std::string& part) {
			const auto lines = log.lines();
			return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
		}

		// Loads `path` on a thread of its own while this thread holds the storage lock, as a frame
		// would; says whether the log showed `sign` before the lock was let go.
		static bool reachedWhileStorageHeld(const std::string& path, const zy::Serializer& metadata, pod::Graph& graph, bool& loaded,
			const test::LogCapture& log, const std::string& sign) {
			bool dropped = false;
			const zy::graph::Target target = zy::graph::currentTarget();
			std::unique_lock lock(zy::graph::storageMutex());
			std::thread loader([&] { loaded = zy::graph::loadInto(path, metadata, graph, target, 0, dropped); });
			bool reached = false;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
			while (!reached && std::chrono::steady_clock::now() < deadline) {
				reached = count(log, sign) > 0;
				if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			lock.unlock();
			loader.join();
			return reached;
		}

		zy::test::TemporaryFolder folder;
		test::DataRootAt root{folder.path()};
		std::string model;
	};
}

TEST_F(GraphLoads, ALoadWhoseSceneOrEntityWentAwayIsDropped) {
	zy::Entity& first = zy::scene::loadScene("First", zy::Serializer(ext::json::Value{{"name", "First"}}));
	const zy::graph::Target target = zy::graph::currentTarget();
	EXPECT_EQ(target.storage, &first.getComponent<pod::Graph::Storage>());
	zy::scene::unloadScene();
	zy::instantiator::collect();
	zy::Entity& second = zy::scene::loadScene("Second", zy::Serializer(ext::json::Value{{"name", "Second"}}));

	test::LogCapture log;
	pod::Graph graph;
	bool dropped = false;
	EXPECT_FALSE(zy::graph::loadInto(model, {}, graph, target, 0, dropped));
	EXPECT_TRUE(dropped);
	EXPECT_EQ(count(log, "[DEBUG]"), 1u);
	EXPECT_EQ(count(log, "its scene is gone"), 1u);
	EXPECT_TRUE(second.getComponent<pod::Graph::Storage>().meshes.keys.empty()) << "nothing went to the scene that took its place";
	EXPECT_TRUE(zy::graph::storage.meshes.keys.empty());
	EXPECT_EQ(graph.root.entity, nullptr) << "nothing was processed";

	zy::Entity& requester = second.loadChild(zy::Serializer(ext::json::Value{{"name", "Gone"}}), true);
	const auto uid = requester.getUid();
	requester.queueDeletion();
	zy::instantiator::collect();
	EXPECT_FALSE(zy::graph::loadInto(model, {}, graph, zy::graph::currentTarget(), uid, dropped));
	EXPECT_TRUE(dropped);
	EXPECT_EQ(count(log, "is gone"), 2u);

	EXPECT_TRUE(zy::graph::loadInto(model, {}, graph, zy::graph::currentTarget(), 0, dropped));
	EXPECT_FALSE(dropped);
	EXPECT_EQ(second.getComponent<pod::Graph::Storage>().instances.keys.size(), 1u);
	if (graph.root.entity) graph.root.entity->queueDeletion();
}

// The regular expressions among a graph's tag keys run on the loader before it takes the
// storage lock, which the frame waits on: while the lock is held elsewhere, the loader still
// gets as far as matching them (an invalid key says so), and the tags found then apply.
TEST_F(GraphLoads, TagPatternsAreMatchedBeforeTheStorageLockIsTaken) {
	zy::Entity& scene = zy::scene::loadScene("Tags", zy::Serializer(ext::json::Value{{"name", "Tags"}}));
	const ext::json::Value metadata{{"tags", {{"/(/", {{"ignore", true}}}, {"/(((.*)*)*)*dy$/", {{"static", true}}}, {"/^B(o)dyx/", {{"ignore", true}}}}}};
	test::LogCapture log;
	pod::Graph graph;
	bool loaded = false;
	EXPECT_TRUE(reachedWhileStorageHeld(model, zy::Serializer(metadata), graph, loaded, log, "Invalid regular expression /(/")) << "the tags were matched only once the storage lock was taken";
	ASSERT_TRUE(loaded);
	EXPECT_EQ(scene.getComponent<pod::Graph::Storage>().instances.keys.size(), 1u) << "the node is not ignored";
	ASSERT_FALSE(graph.nodes.empty());
	ASSERT_NE(graph.nodes.front().entity, nullptr);
	EXPECT_TRUE(graph.nodes.front().entity->getComponent<zy::ObjectBehavior::Metadata>().isStatic) << "the matching tag applies";
	if (graph.root.entity) graph.root.entity->queueDeletion();
}

// A loaded model's meshes are merged on the loader before it takes the storage lock, which the
// frame waits on: while the lock is held elsewhere, the loader still gets as far as merging them
// (a mesh the merge leaves out, its draw commands gone, says so), and once the lock comes free
// the merged mesh holds the others.
TEST_F(GraphLoads, MeshesAreMergedBeforeTheStorageLockIsTaken) {
	zy::Entity& scene = zy::scene::loadScene("Merge", zy::Serializer(ext::json::Value{{"name", "Merge"}}));
	pod::Graph::Storage parts;
	pod::Graph source;
	source.name = "parts";
	source.metadata = ext::json::Value::object();
	source.root.name = "root";
	source.root.children = {0, 1};
	source.meshes = source.primitives = source.drawCommands = {"kept", "bare"};
	for (std::int32_t i = 0; i < 2; ++i) {
		auto& node = source.nodes.emplace_back();
		node.name = "n" + std::to_string(i);
		node.index = node.mesh = i;
		auto& mesh = parts.meshes[source.meshes[std::size_t(i)]] = graphtest::mesh(false, float(i), 6);
		auto& primitive = parts.primitives[source.meshes[std::size_t(i)]].emplace_back();
		std::memcpy(&primitive.drawCommand, mesh.getBuffer(mesh.indirect, 0).data(), sizeof(pod::DrawCommand));
		parts.drawCommands[source.meshes[std::size_t(i)]] = {primitive.drawCommand};
	}
	auto& bare = parts.meshes["bare"];
	bare.getBuffer(bare.indirect, 0).clear();
	bare.indirect.count = 0;
	bare.updateDescriptor();
	const std::string path = zy::graph::save(source, folder.file("models/parts.gltf"), parts);
	ASSERT_FALSE(path.empty());

	test::LogCapture log;
	pod::Graph graph;
	bool loaded = false;
	EXPECT_TRUE(reachedWhileStorageHeld(path, {}, graph, loaded, log, "mesh bare has no draw commands")) << "the meshes were merged only once the storage lock was taken";
	ASSERT_TRUE(loaded);
	const auto& storage = scene.getComponent<pod::Graph::Storage>();
	ASSERT_EQ(graph.root.mesh, 2);
	const auto* merged = storage.meshes.find(graph.meshes[2]);
	ASSERT_NE(merged, nullptr);
	EXPECT_EQ(merged->vertex.count, 6u);
	EXPECT_EQ(merged->indirect.count, 1u);
	if (graph.root.entity) graph.root.entity->queueDeletion();
}

// A tag key that is no valid expression, or one too long to be tried, is tried on every name the
// load asks about, and reported once for the load, not once per name.
TEST_F(GraphLoads, ARefusedTagPatternIsReportedOncePerLoad) {
	zy::scene::loadScene("Tags", zy::Serializer(ext::json::Value{{"name", "Tags"}}));
	const std::string cubes = gltftest::cubes({{1.5f, {1, 0, 0, 1}, {0, 0, 0}}, {0.5f, {0, 1, 0, 1}, {0, 0, 0}}, {-0.5f, {0, 0, 1, 1}, {0, 0, 0}},
		{-1.5f, {1, 1, 0, 1}, {0, 0, 0}}}, false).write(folder, "models/cubes", false);
	const std::string long_ = "/" + std::string(zy::string::regexLimit + 1, 'a') + "/";
	const ext::json::Value metadata{{"tags", {{"/(/", {{"ignore", true}}}, {long_, {{"ignore", true}}}, {"Cube1", {{"static", true}}}}}};
	for (int load = 1; load <= 2; ++load) {
		test::LogCapture log;
		pod::Graph graph;
		bool dropped = false;
		ASSERT_TRUE(zy::graph::loadInto(cubes, zy::Serializer(metadata), graph, zy::graph::currentTarget(), 0, dropped));
		EXPECT_EQ(count(log, "Invalid regular expression /(/"), 1u) << "load " << load;
		EXPECT_EQ(count(log, "is over the limit"), 1u) << "load " << load;
		EXPECT_EQ(count(log, "[ERROR]"), 2u) << "load " << load;
		if (graph.root.entity) graph.root.entity->queueDeletion();
	}
}

// Scenes come and go while their entities' models load on the loader threads (run it under
// ThreadSanitizer): nothing crashes, every storage written belongs to a live scene, and what
// outlives its scene leaves no storage behind.
TEST_F(GraphLoads, SceneChangesWithLoadsInFlight) {
	const ext::json::Value entity{{"name", "Model"}, {"assets", {"/triangle.gltf"}}};
	for (int round = 0; round < 12; ++round) {
		zy::Entity& scene = zy::scene::loadScene("Stress", zy::Serializer(ext::json::Value{{"name", "Stress"}}));
		for (int k = 0; k < 3; ++k) scene.loadChild(zy::Serializer(entity), true);
		// A few frames: the requests go to the loaders, some come back before the scene goes.
		for (int frame = 0; frame < round % 4; ++frame) {
			zy::time::current = zy::time::current + 1.0;
			++zy::time::frame;
			zy::scene::tick();
		}
		zy::scene::unloadScene();
		zy::instantiator::collect();
	}
	test::finishAssetJobs();
	zy::instantiator::collect();
	EXPECT_TRUE(zy::graph::storage.instances.keys.empty()) << "no load fell back to the process-wide storage";
}
