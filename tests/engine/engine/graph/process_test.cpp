// Graph processing without a GPU: node entities and their settings, the storage's records and
// their indices, lightmaps, material overrides and the merged mesh.
#include <gmock/gmock.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/math/vector/json.h>

#include "process_fixture.h"
#include "../../ext/gltf/model.h"

namespace {
	using graphtest::ProcessFixture;
	using Value = ext::json::Value;

	class GraphProcess : public ProcessFixture {};
	class GraphLightmaps : public ProcessFixture {};
	class GraphNodes : public ProcessFixture {};
	class GraphRemap : public ProcessFixture {};
}

// One merged mesh per graph, named by its key, the graph's name and the root's name: each mesh's
// data once, its draw commands once per node drawing it, each with that node's instance.
TEST_F(GraphProcess, TheMergedMeshDrawsEveryNodeOfEveryMesh) {
	for (const char* key : {"", "k"}) {
		SCOPED_TRACE(key);
		auto& storage = zy::graph::targetStorage();
		const std::string name = std::string("merge") + key;
		// Meshes of 6, 9 and 12 indices; nodes 1 and 3 share the second mesh.
		auto graph = meshGraph(storage, name, {4, 5, 6}, {0, 1, 2, 1});
		graph.metadata["key"] = key;
		const auto first = storage.instances.keys.size();
		process(graph);

		const std::string merged = std::string(*key ? "k:" : "") + name + "/root";
		ASSERT_EQ(graph.meshes.size(), 4u);
		EXPECT_EQ(graph.meshes.back(), merged);
		EXPECT_EQ(graph.root.mesh, 3);
		const auto& mesh = graphtest::at(storage.meshes, merged);
		EXPECT_EQ(mesh.vertex.count, 15u) << "a shared mesh's data once";
		EXPECT_EQ(mesh.index.count, 27u);
		const auto list = commands(mesh);
		ASSERT_EQ(list.size(), 4u);
		const std::uint32_t indexIDs[] = {0, 6, 6, 15};
		const std::int32_t vertexIDs[] = {0, 4, 4, 9};
		// Nodes in order n0, n1, n2, n3: instances first + 0 .. 3.
		const std::uint32_t instances[] = {0, 1, 3, 2};
		for (std::size_t i = 0; i < list.size(); ++i) {
			EXPECT_EQ(list[i].indexID, indexIDs[i]) << i;
			EXPECT_EQ(list[i].vertexID, vertexIDs[i]) << i;
			EXPECT_EQ(list[i].instanceID, first + instances[i]) << i;
		}
		EXPECT_TRUE(graph.root.entity->hasComponent<ext::vulkan::Graphic>());
		EXPECT_EQ(storage.instanceAddresses.keys, storage.instances.keys) << "both tables list the same names";
	}
}

// Nodes drawn node by node get no merged mesh; a mesh tagged "ignore" stays out of the merge.
TEST_F(GraphProcess, SeparateGraphsAndIgnoredMeshesStayOutOfTheMerge) {
	auto& storage = zy::graph::targetStorage();
	auto separate = meshGraph(storage, "separate", {4}, {0});
	separate.metadata["renderer"]["separate"] = true;
	process(separate);
	EXPECT_EQ(separate.meshes.size(), 1u);
	EXPECT_EQ(separate.root.mesh, -1);

	auto ignoring = meshGraph(storage, "ignoring", {4, 5}, {0, 1});
	ignoring.metadata["tags"]["ignoring.m0"]["ignore"] = true;
	process(ignoring);
	const auto list = commands(graphtest::at(storage.meshes, ignoring.meshes.back()));
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].indices, 9u);
}

// Addresses recorded out of the instances' order (by draw command, under instance numbers) take
// the instances' names, each once, keeping their values and places; instances without one get an
// empty record in their place.
TEST_F(GraphProcess, AddressesMadeOutOfOrderFollowTheInstancesOnce) {
	auto& storage = zy::graph::targetStorage();
	for (const char* name : {"a", "b", "c"}) storage.instances[name];
	// Records made by draw command under the instance's number, before the instances had names.
	storage.instanceAddresses["0"].drawID = 1;
	storage.instanceAddresses["1"].drawID = 3;
	auto graph = meshGraph(storage, "order", {4}, {0});
	process(graph);

	EXPECT_EQ(storage.instanceAddresses.keys, storage.instances.keys);
	const auto addresses = storage.instanceAddresses.flatten();
	ASSERT_EQ(addresses.size(), storage.instances.keys.size());
	// Each keeps the place the shaders index it by.
	EXPECT_EQ(addresses[0].drawID, 1u);
	EXPECT_EQ(addresses[1].drawID, 3u);
	EXPECT_EQ(addresses[2].drawID, 0u) << "c had none";
}

// Each mesh node adds one instance per primitive under the next instance numbers, taking the
// node's world matrix and its entity's number; a skinned graph's instances point at its first skin.
TEST_F(GraphProcess, InstancesAndEntitiesAreNumberedInProcessingOrder) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "numbers", {4}, {-1, 0});
	graph.nodes[1].transform.position = {0, 2, 0};
	graph.nodes[0].children = {1};
	graph.root.children = {0};
	graph.nodes[1].parent = 0;
	process(graph);
	ASSERT_EQ(graph.instances, (pod::Graph::names_t{"0"}));
	const auto& instance = graphtest::at(storage.instances, "0");
	EXPECT_EQ(instance.objectID, 1u) << "the second entity stored";
	EXPECT_EQ(instance.jointID, -1);
	EXPECT_FLOAT_EQ(instance.model[13], 2.0f);
	EXPECT_EQ(storage.entities.keys, (zy::stl::vector<std::string>{"0", "1"}));
	EXPECT_EQ(graphtest::at(storage.entities, "1").pointer, graph.nodes[1].entity);
	EXPECT_EQ(graph.nodes[1].entity->getName(), "n1");
	EXPECT_EQ(document(*graph.nodes[1].entity)["system"]["graph"]["index"], 1);
}

// Texts of enumerations are compared in lower case; others log a WARNING and keep the default.
// Materials take their tag's overrides; a texture named in one stands for its image.
TEST_F(GraphProcess, EnumTextsAndMaterialOverrides) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "enums", {4}, {0});
	graph.images = {"sharp", "odd", "plain"};
	for (const auto& name : graph.images) storage.images[name] = graphtest::image(2, 2, 4, 1);
	graph.textures = {"sharpTexture", "oddTexture"};
	storage.textures["sharpTexture"].index = 0;
	storage.textures["oddTexture"].index = 1;
	graph.materials = {"masked", "kept", "named"};
	for (const auto& name : graph.materials) storage.materials[name];
	graph.metadata = Value::parse(R"({"tags": {
		"sharp": {"renderer": {"filter": "NEAREST"}},
		"odd": {"renderer": {"filter": "cubic"}},
		"masked": {"material": {"modeAlpha": "Mask", "base": [1, 0.5, 0.25, 1], "fMetallic": 0.5, "fRoughness": "rough", "iNormal": 1}},
		"kept": {"material": {"modeAlpha": "sometimes", "iAlbedo": "missing"}},
		"named": {"material": {"iAlbedo": "oddTexture", "modeAlpha": 1}}
	}})");
	test::LogCapture log;
	process(graph);

	EXPECT_EQ(graphtest::at(storage.texture2Ds, "sharp").sampler.descriptor.magFilter, VK_FILTER_NEAREST);
	EXPECT_EQ(graphtest::at(storage.texture2Ds, "odd").sampler.descriptor.magFilter, VK_FILTER_LINEAR);
	EXPECT_EQ(graphtest::at(storage.texture2Ds, "plain").sampler.descriptor.minFilter, VK_FILTER_LINEAR);
	EXPECT_TRUE(log.has("Invalid Filter enum string specified: cubic"));
	EXPECT_TRUE(log.has("Invalid AlphaMode enum string specified: sometimes"));

	const auto& masked = graphtest::at(storage.materials, "masked");
	EXPECT_EQ(masked.modeAlpha, 2);
	EXPECT_FLOAT_EQ(masked.base.y, 0.5f);
	EXPECT_FLOAT_EQ(masked.fMetallic, 0.5f);
	EXPECT_FLOAT_EQ(masked.fRoughness, 0.0f);
	EXPECT_EQ(masked.iNormal, std::int32_t(storage.textures.indices.at("oddTexture"))) << "a number is a graph texture, renumbered";
	const auto& kept = graphtest::at(storage.materials, "kept");
	EXPECT_EQ(kept.modeAlpha, -1);
	EXPECT_EQ(kept.iAlbedo, -1);
	// The texture's image index (0-based in the storage's images) names the sampled image.
	const auto& named = graphtest::at(storage.materials, "named");
	EXPECT_EQ(named.modeAlpha, 1);
	EXPECT_GE(named.iAlbedo, 0);
}

// An albedo map is uploaded as colours: the image its texture samples, whatever their names.
TEST_F(GraphProcess, AlbedoImagesAreMarkedSrgbThroughTheirTexture) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "srgb", {4}, {0});
	graph.images = {"normals.png", "colours.png"};
	for (const auto& name : graph.images) storage.images[name] = graphtest::image(2, 2, 4, 1);
	graph.textures = {"albedo", "normal"};
	storage.textures["albedo"].index = 1;
	storage.textures["normal"].index = 0;
	graph.materials = {"surface"};
	storage.materials["surface"].iAlbedo = 0;
	storage.materials["surface"].iNormal = 1;
	process(graph);
	EXPECT_TRUE(graphtest::at(storage.texture2Ds, "colours.png").srgb);
	EXPECT_FALSE(graphtest::at(storage.texture2Ds, "normals.png").srgb);
}

// Two graphs in one storage: the second's materials, textures, images and skins follow the first's.
// Each instance points at its own node's skin; a node without one draws unskinned.
TEST_F(GraphRemap, TheSecondGraphsIndicesFollowTheFirsts) {
	auto& storage = zy::graph::targetStorage();
	const auto skinned = [&](const std::string& name, std::vector<std::pair<std::string, std::size_t>> skins) {
		auto graph = meshGraph(storage, name, {4}, {0, 0});
		graph.nodes[0].skin = std::int32_t(skins.size()) - 1;
		graph.metadata["renderer"]["skinned"] = true;
		for (const auto& [skin, joints] : skins) {
			graph.skins.push_back(skin);
			storage.skins[skin].joints.assign(joints, 0);
		}
		graph.images = {name + ".image"};
		storage.images[name + ".image"] = graphtest::image(2, 2, 4, 1);
		graph.textures = {name + ".texture"};
		storage.textures[name + ".texture"].index = 0;
		graph.materials = {name + ".material"};
		storage.materials[name + ".material"].iAlbedo = 0;
		return graph;
	};
	auto first = skinned("first", {{"a", 20}, {"b", 31}});
	auto second = skinned("second", {{"c", 4}});
	process(first);
	process(second);

	const auto& instance = graphtest::at(storage.instances, second.instances.front());
	EXPECT_EQ(instance.jointID, 51) << "the third joint list starts after 20 and 31 matrices";
	EXPECT_EQ(instance.materialID, 1u);
	EXPECT_EQ(graphtest::at(storage.instances, first.instances.front()).jointID, 20) << "the first graph's node has its second skin";
	EXPECT_EQ(graphtest::at(storage.instances, first.instances.back()).jointID, -1) << "a node without a skin";
	EXPECT_EQ(graphtest::at(storage.materials, "second.material").iAlbedo, 1);
	EXPECT_EQ(graphtest::at(storage.textures, "second.texture").index, 1);
	EXPECT_EQ(graphtest::at(storage.joints, "c").size(), 4u);
}

// Lightmaps beside the graph file, one per lightmap ID of its drawables.
TEST_F(GraphLightmaps, AreFoundCheckedAndAttached) {
	struct Case {
		const char* name;
		Value lightmap;              // "lights"."lightmap"
		std::vector<int> files;      // lightmap IDs on disk
		int stale = -1;              // an ID whose file is older than the graph
		bool sceneForbids = false;   // the scene's "light"."useLightmaps" false
		bool attached;
		Value lightmapAfter;
		Value bakingAfter;
		const char* line;
	};
	const std::vector<Case> cases{
		{"both present", true, {0, 3}, -1, false, true, true, false, nullptr},
		{"auto, fresh", "auto", {0, 3}, -1, false, true, true, false, nullptr},
		{"auto, stale", "auto", {0, 3}, 3, false, false, false, nullptr, "Stale lightmap detected, disabling use of lightmaps: "},
		{"one missing", true, {0}, -1, false, false, false, nullptr, "lightmap does not exist: 3 "},
		{"scene forbids", true, {0, 3}, -1, true, false, false, false, nullptr},
		{"switched off", false, {0, 3}, -1, false, false, false, false, nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		if (c.sceneForbids) scene().getComponent<zy::Serializer>()["light"]["useLightmaps"] = false;
		auto& storage = zy::graph::targetStorage();
		const std::string folder = std::string("lit/") + c.name + "/";
		std::filesystem::create_directories(this->folder.file(folder));
		const std::string model = put(folder + "model.gltf", "{}");
		auto graph = meshGraph(storage, model, {4}, {0, 0});
		storage.primitives[graph.primitives[0]][0].instance.auxID = 3;
		graph.instances = {"zero"};
		storage.instances["zero"].auxID = 0;
		graph.metadata["lights"]["lightmap"] = c.lightmap;
		const auto now = std::filesystem::last_write_time(model);
		for (int id : c.files) {
			const std::string file = this->folder.file(folder + "lightmap." + std::to_string(id) + ".png");
			this->folder.put(folder + "lightmap." + std::to_string(id) + ".png", gltftest::png(1, 1, 4, {1, 2, 3, 4}));
			std::filesystem::last_write_time(file, now + std::chrono::hours(id == c.stale ? -1 : 1));
		}
		test::LogCapture log;
		process(graph);

		const auto& metadata = std::as_const(graph.metadata);
		EXPECT_EQ(metadata["baking"]["layers"], 4) << "the highest ID is 3";
		EXPECT_EQ(metadata["lights"]["lightmap"], c.lightmapAfter);
		EXPECT_EQ(metadata["baking"]["enabled"], c.bakingAfter);
		const std::string three = zy::io::sanitize("./lightmap.3.png", zy::io::directory(model));
		EXPECT_EQ(storage.textures.map.contains(three), c.attached);
		if (c.attached) {
			EXPECT_EQ(metadata["lights"]["lightmaps"][3], three);
			EXPECT_EQ(graphtest::at(storage.instances, graph.instances.back()).lightmapID, std::int32_t(storage.textures.indices.at(three)));
			EXPECT_EQ(graphtest::at(storage.images, three).getDimensions(), (zy::Image::vec2_t{1, 1}));
			EXPECT_FALSE(graphtest::at(storage.texture2Ds, three).srgb);
		}
		if (c.line) {
			const auto lines = log.messages();
			EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(c.line); })) << c.line;
		}
		zy::scene::destroy();
	}
}

// Which nodes become entities: a name ending in "_Orientation" (or just that) and tagged nodes
// take their subtree with them.
TEST_F(GraphNodes, SkippedNodesTakeTheirSubtreeWithThem) {
	struct Case {
		const char* name;
		Value tag;
		Value baking;
		bool kept;
	};
	const std::vector<Case> cases{
		{"Light_Orientation", nullptr, nullptr, false},
		{"Orientation", nullptr, nullptr, false},
		{"Orientation_Light", nullptr, nullptr, true},
		{"tagged", Value::parse(R"({"ignore": true})"), nullptr, false},
		{"unbaked", Value::parse(R"({"bake": false})"), true, false},
		{"unbaked, no baking", Value::parse(R"({"bake": false})"), nullptr, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto& storage = zy::graph::targetStorage();
		auto graph = meshGraph(storage, "skips", {4}, {-1, 0});
		graph.nodes[0].name = c.name;
		graph.nodes[0].children = {1};
		graph.nodes[1].parent = 0;
		graph.root.children = {0};
		if (!c.tag.is_null()) graph.metadata["tags"][c.name] = c.tag;
		if (!c.baking.is_null()) graph.metadata["baking"]["enabled"] = c.baking;
		process(graph);
		EXPECT_EQ(graph.nodes[0].entity != nullptr, c.kept);
		EXPECT_EQ(graph.nodes[1].entity != nullptr, c.kept) << "the child goes with its parent";
		EXPECT_EQ(graph.instances.size(), c.kept ? 1u : 0u);
	}
}

// A node with a light of its name becomes a light entity: "/light.json" and then the settings
// from the light, the graph's "lights" settings and the node's tag.
TEST_F(GraphNodes, LightsBecomeLightEntities) {
	put("entities/light.json", R"({"name": "Light", "metadata": {"light": {"fromDocument": true, "power": 1}}})");
	struct Case {
		const char* name;
		Value lights;
		Value tag;
		Value expected;
	};
	const std::vector<Case> cases{
		{"spot light 2", Value::parse(R"({"scale": 2})"), nullptr,
			Value::parse(R"({"radius": [0.001, 5], "power": 20, "color": [1, 0.5, 0], "shadows": false, "dynamic": false, "type": "spot", "fromDocument": true})")},
		{"spotlight", Value::parse(R"({"radius": [1, 2], "shadows": 1, "bias": 0.5})"), nullptr,
			Value::parse(R"({"radius": [1, 2], "power": 10, "color": [1, 0.5, 0], "shadows": true, "dynamic": false, "bias": 0.5, "fromDocument": true})")},
		{"tagged", Value::object(), Value::parse(R"({"light": {"power": 3, "transform": {"position": [1, 2, 3]}}})"),
			Value::parse(R"({"radius": [0.001, 5], "power": 3, "color": [1, 0.5, 0], "shadows": false, "dynamic": false, "fromDocument": true})")},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto& storage = zy::graph::targetStorage();
		auto graph = meshGraph(storage, "lights", {}, {-1});
		graph.nodes[0].name = c.name;
		graph.lights[c.name] = {.range = 5, .color = {1, 0.5f, 0}, .intensity = 10};
		graph.metadata["lights"] = c.lights;
		if (!c.tag.is_null()) graph.metadata["tags"][c.name] = c.tag;
		process(graph);
		zy::Entity* entity = graph.nodes[0].entity;
		ASSERT_TRUE(entity);
		EXPECT_EQ(entity->getName(), c.name) << "the node's name, not the document's";
		const auto& light = document(*entity)["light"];
		for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
			if (it.value().is_array())
				for (std::size_t k = 0; k < it.value().size(); ++k) EXPECT_FLOAT_EQ(light[it.key()][k].as<float>(), it.value()[k].get<float>()) << it.key();
			else if (it.value().is_number()) EXPECT_FLOAT_EQ(light[it.key()].as<float>(), it.value().get<float>()) << it.key();
			else EXPECT_EQ(light[it.key()], static_cast<const Value&>(it.value())) << it.key();
		}
		EXPECT_EQ(light.size(), c.expected.size()) << light.dump();
		EXPECT_EQ(document(*entity)["system"]["graph"]["name"], c.name);
	}
}

// Tag transforms: an offset added to the node's, an override of some of its values, or another
// node's entity to follow.
TEST_F(GraphNodes, TagTransformsOffsetOverrideOrFollow) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "moves", {}, {-1, -1, -1});
	for (auto& node : graph.nodes) {
		node.transform.position = {1, 1, 1};
		node.transform.scale = {2, 2, 2};
	}
	graph.metadata["tags"] = Value::parse(R"({
		"n0": {"transform": {"offset": true, "position": [0, 1, 0]}},
		"n1": {"transform": {"position": [5, 6, 7]}},
		"n2": {"transform": {"parent": "n0"}}
	})");
	process(graph);
	const auto& lifted = graph.nodes[0].entity->getComponent<pod::Transform<float>>();
	EXPECT_FLOAT_EQ(lifted.position.y, 2.0f);
	EXPECT_FLOAT_EQ(lifted.scale.x, 2.0f) << "an offset keeps the node's scale";
	EXPECT_EQ(lifted.reference, &graph.root.entity->getComponent<pod::Transform<float>>());
	const auto& moved = graph.nodes[1].entity->getComponent<pod::Transform<float>>();
	EXPECT_FLOAT_EQ(moved.position.z, 7.0f);
	EXPECT_FLOAT_EQ(moved.scale.x, 2.0f);
	const auto& following = graph.nodes[2].entity->getComponent<pod::Transform<float>>();
	EXPECT_EQ(following.reference, &lifted);
	EXPECT_FLOAT_EQ(following.position.x, -1.0f) << "the position is negated";
}

// A mesh node's physics settings get the centre and half extents of its bounds in the world;
// a mirroring scale never makes them negative.
TEST_F(GraphNodes, PhysicsBoundsComeFromTheTransformedInstances) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "bodies", {4}, {0, 0});
	graph.nodes[0].transform.position = {10, 0, 0};
	graph.nodes[0].transform.scale = {-2, 1, 3};
	graph.metadata["tags"]["n0"]["physics"]["type"] = "box";
	process(graph);
	const auto& physics = document(*graph.nodes[0].entity)["physics"];
	EXPECT_EQ(physics["type"], "box");
	const auto center = zy::vector::decode(physics["center"], pod::Vector<float, 3>{});
	const auto corner = zy::vector::decode(physics["corner"], pod::Vector<float, 3>{});
	EXPECT_FLOAT_EQ(center.x, 10.0f);
	EXPECT_FLOAT_EQ(corner.x, 2.0f);
	EXPECT_FLOAT_EQ(corner.y, 1.0f);
	EXPECT_FLOAT_EQ(corner.z, 3.0f);
	EXPECT_TRUE(document(*graph.nodes[1].entity)["physics"].is_null()) << "no physics settings, no bounds";
}

// Only the requesting document's tags load or attach documents; a graph file's own tags that
// ask for it are refused with a WARNING.
TEST_F(GraphNodes, OnlyTheRequestersTagsLoadDocuments) {
	put("entities/extra.json", R"({"name": "Extra", "metadata": {"loaded": true}})");
	const Value fileTags = Value::parse(R"({"tags": {"n0": {"action": "load", "filename": "/extra.json"},
		"n1": {"action": "attach", "filename": "/extra.json"}}})");
	struct Case {
		const char* name;
		Value requested;
		bool loaded;
	};
	const std::vector<Case> cases{
		{"from the graph file", Value::object(), false},
		{"from the requester", fileTags, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto& storage = zy::graph::targetStorage();
		auto graph = meshGraph(storage, "actions", {}, {-1, -1});
		graph.metadata = fileTags;
		test::LogCapture log;
		process(graph, &c.requested);
		EXPECT_EQ(document(*graph.nodes[0].entity)["loaded"], c.loaded ? Value(true) : Value());
		EXPECT_EQ(graph.nodes[1].entity->getChildren().size(), c.loaded ? 1u : 0u);
		const auto lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[WARNING]") != std::string::npos && line.find("only the requesting document's tags may") != std::string::npos; }),
			c.loaded ? 0 : 2);
	}
}

// A document a graph's tag loads or attaches continues the chain of the document that asked for
// the graph: one already on it (the asker itself, under any name, or one that asked before it)
// is refused with one ERROR, rather than coming again with every load of the next graph.
TEST_F(GraphNodes, TagDocumentsContinueTheRequestersChain) {
	put("models/thing.gltf", "{}");
	const auto asking = [](const std::string& name, const std::string& action, const std::string& target) {
		return R"({"name": ")" + name + R"(", "assets": ["//models/thing.gltf"], "metadata": {"graph": {"tags": {"n0": {"action": ")" + action +
			R"(", "filename": ")" + target + R"("}}}}})";
	};
	struct Case {
		const char* name;
		std::vector<std::pair<std::string, std::string>> files;
		// Documents the tags brought in, over rounds of loading the graph each one asks for.
		std::size_t loaded;
		std::size_t errors;
	};
	const std::vector<Case> cases{
		{"attaching itself", {{"self.json", asking("Self", "attach", "/self.json")}}, 0, 1},
		{"loading itself", {{"self.json", asking("Self", "load", "/self.json")}}, 0, 1},
		{"attaching itself through a link", {{"self.json", asking("Self", "attach", "/alias.json")}}, 0, 1},
		{"a cycle through two graphs", {{"a.json", asking("A", "attach", "/b.json")}, {"b.json", asking("B", "load", "/a.json")}}, 1, 1},
		{"attaching another", {{"a.json", asking("A", "attach", "/plain.json")}, {"plain.json", R"({"name": "Plain"})"}}, 1, 0},
	};
	std::filesystem::create_directories(folder.file("entities"));
	std::filesystem::create_symlink("self.json", folder.file("entities/alias.json"));
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		for (const auto& [name, text] : c.files) put("entities/" + name, text);
		test::LogCapture log;
		zy::Entity* asker = &child("entities/" + c.files.front().first);
		std::size_t loaded = 0;
		for (int round = 0; round < 4 && asker; ++round) {
			const auto graphs = requests(*asker, "asset:QueueLoad.%UID%");
			if (round == 0) {
				ASSERT_EQ(graphs.size(), 1u);
			}
			if (graphs.empty()) break;
			auto graph = meshGraph(zy::graph::targetStorage(), "chain", {}, {-1});
			// A graph read for a request takes the request's settings.
			graph.metadata = graphs.front().metadata;
			process(graph, &static_cast<const Value&>(graphs.front().metadata), graphs.front().chain);
			zy::Entity& node = *graph.nodes[0].entity;
			asker = !node.getChildren().empty() ? node.getChildren().front() : !metadata(node).source.empty() ? &node : nullptr;
			loaded += asker != nullptr;
		}
		EXPECT_EQ(loaded, c.loaded);
		const auto lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[ERROR]") != std::string::npos; }), c.errors);
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("(a document cycle)") != std::string::npos; }), c.errors);
	}
}

// One node processed on its own reads its graph's own tags as the request: the documents they
// load and attach come, and the chain they continue lives while the node is processed.
TEST_F(GraphNodes, OneNodeProcessedAloneRunsItsTags) {
	put("entities/extra.json", R"({"name": "Extra", "metadata": {"loaded": true}})");
	auto graph = meshGraph(zy::graph::targetStorage(), "alone", {}, {-1, -1});
	graph.nodes[0].children.push_back(1);
	graph.root.children = {0};
	graph.metadata = Value::parse(R"({"tags": {"n0": {"action": "load", "filename": "/extra.json"},
		"n1": {"action": "attach", "filename": "/extra.json"}}})");
	zy::Entity& parent = *new zy::Entity();
	roots.push_back(&parent);
	test::LogCapture log;
	zy::graph::process(graph, 0, parent);
	ASSERT_NE(graph.nodes[1].entity, nullptr);
	EXPECT_EQ(document(*graph.nodes[0].entity)["loaded"], Value(true));
	ASSERT_EQ(graph.nodes[1].entity->getChildren().size(), 1u);
	EXPECT_EQ(graph.nodes[1].entity->getChildren().front()->getName(), "Extra");
	EXPECT_FALSE(log.mentions("[ERROR]"));
	EXPECT_FALSE(log.mentions("[WARNING]"));
}

// Documents a graph's tags bring in are documents of the load that asked for the graph: they
// nest below the asker and count among its document children, with the asker's own document
// assets and theirs, and each bound, and each document refused as a cycle, is reported once for
// the load. The graphs are followed round after round, each read for the request of a document
// that came.
TEST_F(GraphNodes, TagDocumentsStayWithinTheBoundsOfTheRequestersLoad) {
	put("models/thing.gltf", "{}");
	put("entities/leaf.json", R"({"name": "Leaf"})");
	// Documents "<kind>1.json" to "<kind><count>.json", each asking for a graph whose tag (at the
	// nodes `pattern` names) does `action` with the next, and listing `assets` first.
	const auto chain = [&](const std::string& kind, int count, const std::string& pattern, const std::string& action, const std::string& assets = "") {
		for (int i = 1; i <= count; ++i)
			put("entities/" + kind + std::to_string(i) + ".json", R"({"assets": [)" + assets + R"("//models/thing.gltf"], "metadata": {"graph": {"tags": {")" +
				pattern + R"(": {"action": ")" + action + R"(", "filename": "/)" + kind + std::to_string(i + 1) + R"(.json"}}}}})");
	};
	struct Case {
		const char* name;
		std::function<void()> write;
		std::string first;
		std::size_t nodes;
		std::uint64_t children;
		// Documents the tags brought in, and the ERROR's text and how many there are.
		std::size_t brought;
		std::string error;
		long errors = 1;
	};
	const auto most = zy::Entity::maxDocumentChildren;
	const std::vector<Case> cases{
		{"a line attached at one node", [&] { chain("line", 40, "n0", "attach"); }, "line1.json", 1, most, 32,
			"line34.json, skipped: documents nested more than 32 deep"},
		{"a line loaded into one node", [&] { chain("held", 40, "n0", "load"); }, "held1.json", 1, most, 32, "held34.json, skipped: documents nested more than 32 deep"},
		{"a tag's document nesting its own assets", [&] {
			chain("top", 1, "n0", "attach");
			for (int level = 0; level < 40; ++level)
				put(level ? "entities/deep" + std::to_string(level) + ".json" : "entities/top2.json", R"({"assets": ["deep)" + std::to_string(level + 1) + R"(.json"]})");
		}, "top1.json", 1, most, 1, "deep32.json skipped: documents nested more than 32 deep"},
		{"a fan at every node", [&] { chain("fan", 10, "/.*/", "attach"); }, "fan1.json", 3, 10, 10, "it made 10 document children, the most allowed"},
		{"a fan whose documents list one more", [&] { chain("wide", 10, "/.*/", "attach", R"("leaf.json", )"); }, "wide1.json", 3, 10, 5, "it made 10 document children, the most allowed"},
		// Each refused on many branches: said once for each document of the load.
		{"documents each attaching all of them", [&] {
			for (int i = 1; i <= 3; ++i)
				put("entities/all" + std::to_string(i) + ".json", R"({"assets": ["//models/thing.gltf"], "metadata": {"graph": {"tags": {
					"n0": {"action": "attach", "filename": "/all1.json"}, "n1": {"action": "attach", "filename": "/all2.json"},
					"n2": {"action": "attach", "filename": "/all3.json"}}}}})");
		}, "all1.json", 3, most, 4, "(a document cycle)", 3},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		c.write();
		zy::Entity::maxDocumentChildren = c.children;
		test::LogCapture log;
		std::deque<zy::Entity*> askers{&child("entities/" + c.first)};
		std::size_t brought = 0, graphs = 0;
		// Far more graphs than the bounds let come.
		for (; !askers.empty() && graphs < 100; askers.pop_front()) {
			for (const auto& request : requests(*askers.front(), "asset:QueueLoad.%UID%")) {
				auto graph = meshGraph(zy::graph::targetStorage(), "g" + std::to_string(graphs++), {}, std::vector<int>(c.nodes, -1));
				graph.metadata = request.metadata;
				process(graph, &static_cast<const Value&>(request.metadata), request.chain);
				for (const auto& node : graph.nodes) {
					std::vector<zy::Entity*> came(node.entity->getChildren().begin(), node.entity->getChildren().end());
					if (!metadata(*node.entity).source.empty()) came.push_back(node.entity);
					brought += came.size();
					askers.insert(askers.end(), came.begin(), came.end());
				}
			}
		}
		zy::Entity::maxDocumentChildren = most;
		EXPECT_EQ(brought, c.brought);
		const auto lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[ERROR]") != std::string::npos; }), c.errors);
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.error) != std::string::npos; }), c.errors) << c.error;
	}
}

// The documents of one load are counted on the main thread (its queued document assets) and on a
// loader thread (what its graph's tags attach) at once: together they make the most document
// children and no more (run it under ThreadSanitizer).
TEST_F(GraphNodes, TagDocumentsAndQueuedAssetsOfOneLoadAreCountedTogetherAcrossThreads) {
	put("models/thing.gltf", "{}");
	put("entities/leaf.json", R"({"name": "Leaf"})");
	std::string assets;
	for (int i = 0; i < 16; ++i) assets += R"({"filename": "leaf.json"}, )";
	// The graph's request waits in the queue, to be taken from there.
	put("entities/asker.json", R"({"assets": [)" + assets + R"({"filename": "//models/thing.gltf", "delay": 1000}],
		"metadata": {"graph": {"tags": {"/.*/": {"action": "attach", "filename": "/leaf.json"}}}}})");
	test::LogCapture log;
	zy::Entity& asker = child("entities/asker.json", true);
	const auto graphs = requests(asker, "asset:QueueLoad.%UID%");
	ASSERT_EQ(graphs.size(), 1u);
	const auto most = zy::Entity::maxDocumentChildren;
	zy::Entity::maxDocumentChildren = 24;
	auto graph = meshGraph(zy::graph::targetStorage(), "both", {}, std::vector<int>(16, -1));
	graph.metadata = graphs.front().metadata;
	std::thread loader([&] { process(graph, &static_cast<const Value&>(graphs.front().metadata), graphs.front().chain); });
	for (int frame = 0; frame < 4; ++frame) {
		zy::time::current = zy::time::current + 1;
		asker.tick();
	}
	loader.join();
	zy::Entity::maxDocumentChildren = most;
	std::size_t attached = 0;
	for (const auto& node : graph.nodes) attached += node.entity->getChildren().size();
	EXPECT_EQ(asker.getChildren().size() + attached, 24u);
	const auto lines = log.lines();
	EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.find("[ERROR]") != std::string::npos; }), 1);
	EXPECT_TRUE(log.mentions("it made 24 document children, the most allowed"));
}

// find() by position and by name.
TEST_F(GraphNodes, FindByPositionAndName) {
	auto& storage = zy::graph::targetStorage();
	auto graph = meshGraph(storage, "finds", {}, {-1, -1, -1});
	graph.nodes[1].name = graph.nodes[2].name = "x";
	EXPECT_EQ(zy::graph::find(graph, -1), nullptr);
	EXPECT_EQ(zy::graph::find(graph, 3), nullptr);
	EXPECT_EQ(zy::graph::find(graph, 2), &graph.nodes[2]);
	EXPECT_EQ(zy::graph::find(graph, "x"), &graph.nodes[1]);
	EXPECT_EQ(zy::graph::find(graph, "y"), nullptr);
}
