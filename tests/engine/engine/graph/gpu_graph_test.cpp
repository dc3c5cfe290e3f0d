// Graphs on lavapipe with the whole renderer: a generated two-cube model read, processed and
// started in a scene with the deferred mode, drawn through the graph shaders and lit by the
// lighting pass; the storage's buffers, their growth, release and the camera block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ext/main/main.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/file.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/thread/thread.h>

#include "../../ext/gltf/model.h"
#include "fixture.h"
#include "support/gpu.h"
#include "support/log_capture.h"
#include "support/scene_block.h"

#include "gpu_fixture.h"

namespace {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;
	using graphtest::GpuGraphFixture;
	using graphtest::size;
	using graphtest::testCubes;

	class GpuGraphDraw : public GpuGraphFixture {};
}

// The model's nodes become entities under the holder, its instances follow them, and the one
// merged graphic draws both cubes in their materials' colours; variants draw them node by node,
// cull against the view, or keep the graph in the process-wide storage.
TEST_F(GpuGraphDraw, TheTwoCubesShowInTheirColours) {
	struct Case {
		const char* name;
		ext::json::Value metadata;
		bool culling = false;
		bool global = false;
		bool rayTracing = false;
	};
	const std::vector<Case> cases{
		{"merged", ext::json::Value::object()},
		{"node by node", ext::json::Value::parse(R"({"renderer": {"separate": true, "render": true}})")},
		{"culling", ext::json::Value::object(), true},
		{"global storage", ext::json::Value::object(), false, true},
		// lavapipe has no ray tracing: the graphic's structures are refused once, and it still draws.
		{"ray tracing forced on", ext::json::Value::object(), false, false, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		zy::graph::globalStorage = c.global;
		openScene(c.culling);
		if (HasFatalFailure()) return;
		settings::pipelines::rt = c.rayTracing;
		test::LogCapture log;
		auto& graph = loadModel(testCubes(), c.metadata);
		settings::pipelines::rt = false;
		ASSERT_EQ(graph.nodes.size(), 2u);
		frames(3);
		expectCubes(screenshot(), {true, true});
		const auto lines = log.lines();
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("[ERROR]"); }), c.rayTracing ? 1 : 0);
		// The import chose the skinned layout and says so: the merged mesh is drawn with its variant.
		if (c.metadata.empty()) {
			EXPECT_TRUE(graph.root.entity->getComponent<vk::Graphic>().material.getShader("vertex", "").filename.ends_with("/graph/base/skinned.instanced.vert.spv"));
		}
		// With ray tracing, the skinned layout gets its skinning pass and the copy it writes.
		if (c.rayTracing) {
			const auto& graphic = graph.root.entity->getComponent<vk::Graphic>();
			EXPECT_TRUE(graphic.namedBuffers.contains("vertexSkinned"));
			ASSERT_TRUE(graphic.material.hasShader("compute", "skinning"));
			const auto& skinning = graphic.material.getShader("compute", "skinning");
			EXPECT_TRUE(skinning.valid());
			EXPECT_TRUE(skinning.filename.ends_with(zy::Mesh::defaultInterleaved ? "/graph/skinning/skinning.interleaved.comp.spv"
																				   : "/graph/skinning/skinning.deinterleaved.comp.spv"));
		}

		if (c.culling) {
			// The first cube moved out of the view draws no instance; the other still draws one.
			graph.nodes[0].entity->getComponent<pod::Transform<float>>().position.x = 10;
			frames(2);
			expectCubes(screenshot(), {false, true});
			auto& graphic = graph.root.entity->getComponent<vk::Graphic>();
			auto& indirect = graphic.buffers[graphic.namedBuffers.at("indirect[" + graphic.descriptor.inputs.indirect.attributes.front().descriptor.name + "]")];
			std::array<pod::DrawCommand, 2> commands;
			std::memcpy(commands.data(), indirect.map(), sizeof(commands));
			indirect.unmap();
			EXPECT_EQ(commands[0].instances, 0u);
			EXPECT_EQ(commands[1].instances, 1u);
		}
		auto& storage = zy::graph::targetStorage();
		EXPECT_EQ(&storage == &zy::graph::storage, c.global);
		EXPECT_TRUE(storage.buffers.instances.buffer) << "the scene made the storage's buffers";
		EXPECT_EQ(storage.instances.keys.size(), 2u);
		closeScene();
	}
}

namespace {
	class GpuGraphStorage : public GpuGraphFixture {
	protected:
		// The buffer's first bytes as the GPU holds them, once the uploads are done.
		static std::vector<std::uint8_t> contents(vk::Buffer& buffer, std::size_t bytes) {
			vk::synchronize(2);
			std::vector<std::uint8_t> out(bytes);
			std::memcpy(out.data(), buffer.map(), bytes);
			buffer.unmap();
			return out;
		}
		template <typename T>
		static std::vector<std::uint8_t> bytesOf(const T& value) {
			std::vector<std::uint8_t> out(sizeof(T));
			std::memcpy(out.data(), &value, sizeof(T));
			return out;
		}
	};

	class GpuGraphGraphics : public GpuGraphFixture {
	protected:
		// The value a shader was specialised with.
		static std::uint32_t constant(const vk::Shader& shader, const std::string& name) {
			auto found = shader.metadata.definitions.specializationConstants.find(name);
			if (found == shader.metadata.definitions.specializationConstants.end()) return ~0u;
			std::uint32_t value = 0;
			std::memcpy(&value, static_cast<const std::uint8_t*>(shader.specializationConstants.data().data) + 4 * found->second.index, 4);
			return value;
		}
		static std::uint32_t descriptorCount(const vk::Shader& shader, const std::string& name) {
			for (const auto& [binding, texture] : shader.metadata.definitions.textures)
				if (texture.name == name)
					for (const auto& layout : shader.descriptorSetLayoutBindings)
						if (layout.binding == binding) return layout.descriptorCount;
			return ~0u;
		}

		// A graph of one node drawing a strip mesh, with `images` images of the given bits per
		// channel and channel count, put into the scene's storage, processed, started and hung
		// under a holder; `commands` false leaves the mesh without draw commands.
		pod::Graph& memoryGraph(std::size_t images, const ext::json::Value& metadata = ext::json::Value::object(), bool commands = true,
			unsigned bits = 8, unsigned channels = 4) {
			auto& storage = zy::graph::targetStorage();
			holder = &scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Memory"})")), true);
			auto& graph = holder->getComponent<pod::Graph>();
			graph.name = root.file("models/memory.graph");
			graph.metadata = metadata;
			graph.nodes.emplace_back().name = "strip";
			graph.nodes[0].index = 0;
			graph.nodes[0].mesh = 0;
			graph.root.children = {0};
			graph.meshes = graph.primitives = {"strip"};
			zy::Mesh mesh = graphtest::mesh(false, 0, 4);
			// A skinned graph's meshes have the skinned layout, whose joints and weights its shaders read.
			if (std::as_const(graph.metadata)["renderer"]["skinned"].as<bool>()) {
				zy::Mesh skinned;
				skinned.bind<zy::graph::mesh::Skinned, std::uint32_t>(false);
				skinned._insertVs(skinned.vertex, mesh, mesh.vertex);
				skinned._insertIs(skinned.index, mesh, mesh.index);
				skinned.generateIndirect();
				skinned.updateDescriptor();
				mesh = skinned;
			}
			if (!commands) {
				mesh.indirect = {};
				mesh.updateDescriptor();
			}
			storage.meshes["strip"] = mesh;
			storage.primitives["strip"] = {pod::Primitive{}};
			for (std::size_t i = 0; i < images; ++i) {
				const std::string name = "image" + std::to_string(i);
				graph.images.push_back(name);
				std::vector<unsigned char> pixels(std::size_t(2) * 2 * channels * bits / 8, 200);
				storage.images[name].loadFromBuffer(pixels.data(), {2, 2}, bits, channels);
			}
			zy::graph::process(graph);
			graph.root.entity->getComponent<pod::Transform<float>>().reference = &holder->getComponent<pod::Transform<float>>();
			zy::graph::initialize(graph);
			holder->addChild(*graph.root.entity);
			return graph;
		}
	};
}

// 1025 instances outgrow the start size of 1024: the instance buffer is made again at exactly
// the upload's size with a DEBUG line and a renderer rebuild, the other uploads of that tick wait
// for the next, and the graph graphics read the new buffer.
TEST_F(GpuGraphStorage, GrowsWhenTheRecordsOutgrowItsBuffers) {
	openScene();
	if (HasFatalFailure()) return;
	loadModel(testCubes());
	frames(1);
	auto& storage = zy::graph::targetStorage();
	for (std::size_t i = storage.instances.keys.size(); i < 1025; ++i) storage.instances[std::to_string(i)].auxID = std::uint32_t(i);
	pod::Instance::Addresses addresses;
	addresses.drawID = 77;
	storage.instanceAddresses["0"] = addresses;
	const pod::Matrix<float, 4, 4> joint = graphtest::matrix(3);
	storage.joints["skin"] = {joint, joint};
	const VkBuffer before = storage.buffers.instances.buffer;

	zy::graph::reload();
	vk::states::rebuild = false;
	test::LogCapture log;
	zy::graph::tick(storage);
	EXPECT_TRUE(log.has("Buffer update of 213200 exceeds buffer size of 212992"));
	EXPECT_TRUE(log.has("Graph buffers requesting renderer update"));
	EXPECT_TRUE(vk::states::rebuild);
	EXPECT_EQ(storage.buffers.instances.size, 213200u);
	EXPECT_NE(storage.buffers.instances.buffer, before);
	EXPECT_NE(contents(storage.buffers.instanceAddresses, 112), bytesOf(addresses)) << "waits for the next tick";
	EXPECT_NE(contents(storage.buffers.joints, 64), bytesOf(joint));
	EXPECT_TRUE(zy::graph::changed()) << "the draw commands, materials and textures still wait";
	const auto& vertex = holder->getComponent<pod::Graph>().root.entity->getComponent<vk::Graphic>().material.getShader("vertex", "");
	EXPECT_TRUE(std::any_of(vertex.buffers.begin(), vertex.buffers.end(), [&](const vk::Buffer& b) { return b.buffer == storage.buffers.instances.buffer; }));

	test::LogCapture next;
	zy::graph::tick(storage);
	EXPECT_FALSE(next.has("Graph buffers requesting renderer update"));
	EXPECT_EQ(contents(storage.buffers.instanceAddresses, 112), bytesOf(addresses));
	EXPECT_EQ(contents(storage.buffers.joints, 64), bytesOf(joint));
	EXPECT_FALSE(zy::graph::changed());
	// The frames go on with the new buffer bound, and the cubes are still drawn.
	frames(2);
	expectCubes(screenshot(), {true, true});
}

// Buffers of one element outgrown at once, and the light buffer grown by the scene's light upload
// outside the tick: the graph graphics' aliases follow every buffer made again, whoever grew it,
// so the descriptor sets written by a later growth name no buffer that is gone, and the frames
// draw on.
TEST_F(GpuGraphStorage, EveryGrownBufferIsFollowedFromAStartOfOneElement) {
	zy::graph::initialBufferElements = 1;
	openScene();
	if (HasFatalFailure()) return;
	auto& graph = loadModel(testCubes());
	auto& storage = zy::graph::targetStorage();
	// As the scene's light upload grows the buffer for three lights, between two ticks.
	storage.lights.assign(3, pod::Light{});
	ASSERT_TRUE(storage.buffers.lights.update(storage.lights.data(), storage.lights.size() * sizeof(pod::Light)));
	// A tick grows one buffer and leaves the other uploads to the next.
	frames(8);
	const auto& graphic = graph.root.entity->getComponent<vk::Graphic>();
	std::array<VkBuffer, 3> named{storage.buffers.lights.buffer, storage.buffers.instances.buffer, storage.buffers.materials.buffer};
	for (const VkBuffer buffer : named) {
		bool found = false;
		for (const auto& shader : graphic.material.shaders)
			for (const auto& alias : shader.buffers) found = found || alias.buffer == buffer;
		EXPECT_TRUE(found) << "the graphic reads the buffer made last";
	}
	expectCubes(screenshot(), {true, true});
}

// An empty storage uploads nothing and asks for nothing, yet takes the graph change in; a
// released one holds nothing and uploads nothing until it is made again.
TEST_F(GpuGraphStorage, EmptyAndReleasedStoragesUploadNothing) {
	openScene();
	if (HasFatalFailure()) return;
	auto& storage = zy::graph::targetStorage();
	zy::graph::reload();
	vk::states::rebuild = false;
	{
		test::LogCapture log;
		zy::graph::tick(storage);
		EXPECT_TRUE(log.lines().empty());
		EXPECT_FALSE(vk::states::rebuild);
		EXPECT_FALSE(zy::graph::changed());
	}
	loadModel(testCubes());
	frames(1);
	vk::synchronize();
	zy::graph::destroy(storage);
	EXPECT_TRUE(vk::states::rebuild);
	EXPECT_TRUE(storage.instances.keys.empty() && storage.meshes.keys.empty() && storage.texture2Ds.keys.empty() && storage.entities.keys.empty());
	EXPECT_EQ(storage.buffers.camera.buffer, VK_NULL_HANDLE);
	EXPECT_EQ(storage.buffers.instances.buffer, VK_NULL_HANDLE);
	storage.instances["late"];
	test::LogCapture log;
	zy::graph::tick(storage);
	EXPECT_TRUE(log.lines().empty());
	EXPECT_EQ(storage.buffers.instances.buffer, VK_NULL_HANDLE);
	// The graphics of the released storage are gone with their entities.
	holder->queueDeletion();
	zy::instantiator::collect();
	holder = nullptr;
}

// One model loaded under two keys shares its images' textures: the second load's are aliases of
// the first's, one upload of the pixels both decoded once; a texture sampled another way (a
// nearest filter) is its own.
TEST_F(GpuGraphStorage, LoadsOfOneModelUnderOtherKeysShareItsTextures) {
	openScene();
	if (HasFatalFailure()) return;
	auto model = testCubes();
	model.add("images", {{"name", "Skin"}, {"uri", gltftest::dataUri("image/png", gltftest::png(2, 2, 4, std::vector<std::uint8_t>(16, 90)))}});
	model.add("textures", {{"source", 0}});
	model.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
	std::filesystem::create_directories(root.file("models"));
	const std::string path = model.write(root, "models/skinned", false);
	const auto load = [&](const ext::json::Value& metadata) {
		zy::Entity& owner = scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Owner"})")), true);
		auto& graph = owner.getComponent<pod::Graph>();
		bool dropped = false;
		EXPECT_TRUE(zy::graph::loadInto(path, zy::Serializer(metadata), graph, zy::graph::currentTarget(), owner.getUid(), dropped));
		zy::graph::initialize(graph);
		owner.addChild(*graph.root.entity);
	};
	load(ext::json::Value::parse(R"({"key": "a"})"));
	load(ext::json::Value::parse(R"({"key": "b"})"));
	load(ext::json::Value::parse(R"({"key": "c", "renderer": {"filter": "nearest"}})"));
	frames(2);
	auto& storage = zy::graph::targetStorage();
	const auto& a = storage.texture2Ds["a:Skin"];
	const auto& b = storage.texture2Ds["b:Skin"];
	const auto& c = storage.texture2Ds["c:Skin"];
	ASSERT_TRUE(a.generated());
	EXPECT_FALSE(a.aliased);
	EXPECT_TRUE(b.aliased);
	EXPECT_EQ(b.image, a.image);
	EXPECT_FALSE(c.aliased);
	EXPECT_NE(c.image, a.image);
	EXPECT_EQ(storage.images["b:Skin"].pixelsIdentity(), storage.images["a:Skin"].pixelsIdentity());
}

// The camera block (each eye's view and projection) lands in the storage's camera buffer and in
// the current render mode's.
TEST_F(GpuGraphStorage, TheCameraBlockGoesToBothCameraBuffers) {
	openScene();
	if (HasFatalFailure()) return;
	auto& storage = zy::graph::targetStorage();
	pod::Matrix<float, 4, 4> projection = graphtest::matrix(1);
	scene->getComponent<zy::Camera>().setProjection(projection);
	vk::setCurrentRenderMode(mode);
	zy::graph::render(storage);
	vk::setCurrentRenderMode(nullptr);
	const auto own = contents(storage.buffers.camera, 768);
	const auto modes = contents(mode->getBuffer("camera"), 768);
	EXPECT_EQ(own, modes);
	EXPECT_EQ(std::vector<std::uint8_t>(own.begin() + 64, own.begin() + 128), bytesOf(projection)) << "eye 0's projection follows its view";
	EXPECT_EQ(std::vector<std::uint8_t>(own.begin() + 704, own.end()), bytesOf(projection)) << "eye 5's";
}

// What the graphic of a graph is made with: its vertex shader variant, its texture count and
// arrays, winding and culling, and no voxel pipeline without voxel textures.
TEST_F(GpuGraphGraphics, ShadersCountsWindingAndCulling) {
	struct Case {
		const char* name;
		const char* metadata;
		std::size_t images;
		std::string vertex;
		std::uint32_t textures;
		VkFrontFace face = VK_FRONT_FACE_CLOCKWISE;
		VkCullModeFlags cull = VK_CULL_MODE_BACK_BIT;
		const char* warning = nullptr;
	};
	const std::vector<Case> cases{
		{"merged, unskinned, no textures", "{}", 0, "/shaders/graph/base/instanced.vert.spv", 1},
		{"merged, skinned", R"({"renderer": {"skinned": true}})", 2, "/shaders/graph/base/skinned.instanced.vert.spv", 2},
		{"node by node, skinned", R"({"renderer": {"skinned": true, "separate": true, "render": true}})", 1, "/shaders/graph/base/skinned.vert.spv", 1},
		{"too many textures", "{}", 3, "/shaders/graph/base/instanced.vert.spv", 2, VK_FRONT_FACE_CLOCKWISE, VK_CULL_MODE_BACK_BIT, "the graph shaders take 2"},
		{"not inverted", R"({"renderer": {"invert": false}})", 0, "/shaders/graph/base/instanced.vert.spv", 1, VK_FRONT_FACE_COUNTER_CLOCKWISE},
		{"auto face, both culled", R"({"renderer": {"invert": false, "front face": "AUTO", "cull mode": "both"}})", 0,
			"/shaders/graph/base/instanced.vert.spv", 1, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_CULL_MODE_FRONT_AND_BACK},
		{"unknown texts", R"({"renderer": {"front face": "left", "cull mode": "sideways"}})", 0, "/shaders/graph/base/instanced.vert.spv", 1,
			VK_FRONT_FACE_CLOCKWISE, VK_CULL_MODE_BACK_BIT, "Invalid CullMode enum string specified: sideways"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 2;
		openScene();
		if (HasFatalFailure()) return;
		// Voxel light on, as by default: without voxel textures the graphic gets no voxel pipeline.
		settings::pipelines::vxgi = true;
		test::LogCapture log;
		auto& graph = memoryGraph(c.images, ext::json::Value::parse(c.metadata));
		const bool separate = std::string(c.metadata).find("separate") != std::string::npos;
		zy::Entity* drawer = separate ? graph.nodes[0].entity : graph.root.entity;
		ASSERT_TRUE(drawer && drawer->hasComponent<vk::Graphic>());
		const auto& graphic = drawer->getComponent<vk::Graphic>();
		const auto& material = graphic.material;
		EXPECT_EQ(material.getShader("vertex", "").filename, root.file(c.vertex.substr(1)));
		const auto& fragment = material.getShader("fragment", "");
		EXPECT_EQ(constant(fragment, "TEXTURES"), c.textures);
		EXPECT_EQ(descriptorCount(fragment, "samplerTextures"), c.textures);
		EXPECT_EQ(constant(material.getShader("fragment", "depth"), "TEXTURES"), c.textures);
		EXPECT_EQ(graphic.descriptor.frontFace, c.face);
		EXPECT_EQ(graphic.descriptor.cullMode, c.cull);
		EXPECT_FALSE(material.hasShader("fragment", settings::pipelines::names::vxgi));
		if (c.warning) {
			const auto lines = log.lines();
			EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.warning) != std::string::npos; })) << c.warning;
		}
		frames(2);
		closeScene();
	}
}

// Bad input: each case says what is wrong in one clear line, nothing crashes, and the frames go on.
TEST_F(GpuGraphGraphics, BadInputIsReportedAndTheFramesGoOn) {
	struct Case {
		const char* name;
		std::function<void()> load;
		const char* line;
	};
	const std::vector<Case> cases{
		{"missing model", [&] {
			 holder = &scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Nothing"})")), true);
			 bool dropped = false;
			 EXPECT_FALSE(zy::graph::loadInto(root.file("models/none.gltf"), {}, holder->getComponent<pod::Graph>(), zy::graph::currentTarget(), 0, dropped));
		 }, "failed to parse file"},
		{"\"tags\" an array", [&] { loadModel(testCubes(), ext::json::Value::parse(R"({"tags": [1, 2]})")); }, "\"tags\" is no object"},
		{"missing vertex shader", [&] { loadModel(testCubes(), ext::json::Value::parse(R"({"shaders": {"vertex": "/graph/missing/vert.spv"}})")); },
			"could not be loaded"},
		{"unknown enum texts", [&] { memoryGraph(1, ext::json::Value::parse(R"({"tags": {"image0": {"renderer": {"filter": "cubic"}}}, "renderer": {"cull mode": "sideways"}})")); },
			"Invalid Filter enum string specified: cubic"},
		{"missing lightmap", [&] { memoryGraph(0, ext::json::Value::parse(R"({"lights": {"lightmap": true}})")); }, "lightmap does not exist: 0"},
		{"16-bit image of two channels", [&] { memoryGraph(1, ext::json::Value::object(), true, 16, 2); }, "was not uploaded"},
		{"too many textures", [&] { memoryGraph(3); }, "the rest are not bound"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 2;
		openScene();
		if (HasFatalFailure()) return;
		test::LogCapture log;
		c.load();
		frames(2);
		const auto lines = log.lines();
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.line) != std::string::npos; })) << c.line;
		closeScene();
	}
}

// A model with nothing to draw is valid and draws nothing: only its asset record, no scene, only
// primitives the engine does not draw, or a graph mesh without draw commands. It loads with at
// most INFO lines, no graphic or pipeline is made for it, and the frames go on.
TEST_F(GpuGraphGraphics, AModelWithNothingToDrawLoadsQuietly) {
	const auto withoutScenes = [] {
		gltftest::Model m = testCubes();
		m.doc.erase("scenes");
		m.doc.erase("scene");
		return m;
	};
	const auto onlyPoints = [] {
		gltftest::Model m = testCubes();
		for (auto& mesh : m.doc["meshes"])
			for (auto& primitive : mesh["primitives"]) primitive["mode"] = 0;
		return m;
	};
	const std::vector<std::pair<const char*, std::function<pod::Graph&()>>> cases{
		{"asset only", [&]() -> pod::Graph& {
			 gltftest::Model m;
			 return loadModel(m);
		 }},
		{"no scene", [&]() -> pod::Graph& { return loadModel(withoutScenes()); }},
		{"only points", [&]() -> pod::Graph& { return loadModel(onlyPoints()); }},
		{"mesh without draw commands", [&]() -> pod::Graph& { return memoryGraph(0, ext::json::Value::object(), false); }},
	};
	// All in one scene, drawn together.
	openScene();
	if (HasFatalFailure()) return;
	test::LogCapture log;
	std::vector<pod::Graph*> graphs;
	for (const auto& [name, load] : cases) graphs.push_back(&load());
	frames(2);
	for (const auto& line : log.lines()) {
		EXPECT_FALSE(line.starts_with("[ERROR]") || line.starts_with("[WARNING]")) << line;
		EXPECT_EQ(line.find("Assert failed"), std::string::npos) << line;
	}
	for (std::size_t i = 0; i < cases.size(); ++i) {
		SCOPED_TRACE(cases[i].first);
		const auto& graph = *graphs[i];
		ASSERT_TRUE(graph.root.entity);
		EXPECT_FALSE(graph.root.entity->hasComponent<vk::Graphic>());
		for (const auto& node : graph.nodes) {
			if (node.entity) {
				EXPECT_FALSE(node.entity->hasComponent<vk::Graphic>()) << node.name;
			}
		}
	}
	closeScene();
}

// The engine shuts down, or the scene goes, while a model's read is on its way to the entity that
// asked for it: the graphics the read made are released before the device goes (no allocation
// left over, no shader module, which the validation layer would name at the device's end).
TEST_F(GpuGraphGraphics, AModelReadButNeverTakenInLeavesNothingOnTheDevice) {
	struct Case {
		const char* name;
		// What happens to the read model before the scene and the device go.
		std::function<void()> end;
	};
	const std::vector<Case> cases{
		// Its result waits for a frame that never comes.
		{"dropped at shutdown", [] { zy::asset::terminate(); }},
		// Handed over to the entity, which would take it in at its next tick.
		{"handed over", [] { zy::asset::processQueue(); }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		openScene();
		if (HasFatalFailure()) return;
		std::filesystem::create_directories(root.file("models"));
		testCubes().write(root, "models/cubes", false);
		scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Late", "assets": ["/cubes.gltf"]})")), true);
		// The request made by a tick goes to the loaders and is read there.
		zy::scene::tick();
		zy::asset::processQueue();
		for (auto* thread : zy::thread::threads)
			if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);
		test::LogCapture log;
		c.end();
		closeScene();
		const auto lines = log.lines();
		EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) { return line.find("never released") != std::string::npos; }))
			<< "GPU allocations outlived the read model";
	}
}
