// A region's ground on lavapipe with the whole renderer: the chunks' image sampled by the lighting
// pass, one storage texture for every chunk of an image while the controller walks, and a
// textured model beside them that still shows its own texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <ext/behaviors/region/behavior.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/quaternion.h>

#include "../../../engine/ext/gltf/model.h"
#include "support/gpu_scene.h"
#include "support/log_capture.h"
#include "support/solid_pixels.h"

namespace {
	namespace vk = ext::vulkan;
	using Json = ext::json::Value;

	constexpr std::uint32_t shotSize = 64;

	// A 2 x 2 quad 2 ahead of its holder on +Z, facing back, its base colour the model's image;
	// its parts named after `name`, as the storage keeps one record per name.
	gltftest::Model paintedQuad(std::array<std::uint8_t, 4> colour, const std::string& name) {
		gltftest::Model m;
		const int positions = m.floats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, "VEC3", 3);
		m.doc["accessors"][positions]["min"] = {-1, -1, 0};
		m.doc["accessors"][positions]["max"] = {1, 1, 0};
		const int normals = m.floats({0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1}, "VEC3", 3);
		const int uvs = m.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2", 2);
		const int indices = m.values<std::uint16_t>({0, 2, 1, 0, 3, 2}, gltftest::USHORT, "SCALAR", 1);
		m.add("images", {{"name", name}, {"uri", gltftest::dataUri("image/png", gltftest::png(2, 2, 4, test::solidPixels(4, colour)))}});
		m.add("textures", {{"source", 0}});
		m.add("materials", {{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}, {"baseColorTexture", {{"index", 0}}}}}});
		m.add("meshes", {{"name", name}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normals}, {"TEXCOORD_0", uvs}}},
			{"indices", indices}, {"material", 0}}})}});
		m.add("nodes", {{"name", name}, {"mesh", 0}, {"translation", {0, 0, 2}}});
		m.add("scenes", {{"nodes", {0}}});
		m.doc["scene"] = 0;
		return m;
	}

	class GpuRegion : public test::GpuSceneFixture {
	protected:
		// Four 2-D places: before chunks shared their image, a few of them filled every one.
		GpuRegion() { textureLimits = Json::parse(R"({"2D": 4, "cube": 2, "3D": 1})"); }

		zy::Entity* player = nullptr;
		zy::Entity* region = nullptr;

		void SetUp() override {
			test::GpuSceneFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			std::filesystem::create_directories(root.file("entities"));
			root.put("entities/region-chunk.json", R"({"name": "Chunk", "behaviors": ["RegionChunkBehavior"], "metadata": {}})");
			writeImage("ground.png", {200, 0, 0, 255});
			for (const char* face : {"front", "back", "up", "down", "right", "left"}) writeImage(std::string("skybox/") + face + ".png", {0, 0, 0, 255});
		}

		void writeImage(const std::string& name, std::array<std::uint8_t, 4> colour) {
			std::filesystem::create_directories(root.file("textures/skybox"));
			zy::Image image;
			const auto pixels = test::solidPixels(16, colour);
			image.loadFromBuffer(zy::Image::container_t(pixels.begin(), pixels.end()), {4, 4}, 8, 4);
			ASSERT_TRUE(image.save(root.file("textures/" + name)));
		}

		// The renderer, a scene with the main view, a "Player" at (x, 3, 0) whose camera looks
		// straight down through a square 90-degree perspective, and a started region.
		void openScene(const std::string& settings) {
			useDeferredOnly(shotSize);
			start();
			scene = &zy::scene::loadScene("Lit", zy::Serializer(Json::parse(R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "metadata": {}})")));
			player = &scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Player"})")), true);
			player->getComponent<zy::Camera>().setProjection(zy::matrix::perspective(std::numbers::pi_v<float> / 2, 1.0f, 0.1f, 100.0f));
			look(zy::quaternion::axisAngle(pod::Vector3f{1, 0, 0}, std::numbers::pi_v<float> / 2));
			moveTo(0.5f);
			Json document = Json::parse(R"({"name": "Region", "behaviors": ["RegionBehavior"]})");
			document["metadata"]["region"] = Json::parse(settings);
			region = &scene->loadChild(zy::Serializer(document), true);
			zy::scene::invalidateGraphs();
			vk::tick();
			ASSERT_TRUE(scene->hasComponent<vk::DeferredRenderMode>());
			zy::hooks.call("controller:Ready", Json::object());
		}

		void look(const pod::Vector<float, 4>& orientation) { player->getComponent<zy::Camera>().getTransform().orientation = orientation; }
		void moveTo(float x) {
			player->getComponent<pod::Transform<float>>().position = {x, 3, 0.5f};
			player->getComponent<zy::Camera>().getTransform().position = {x, 3, 0.5f};
		}

		zy::Entity& addLight(const pod::Vector3f& position, float power) {
			zy::Entity& light = scene->loadChild(zy::Serializer(Json::parse(fmt::format(
				R"({{"name": "Light", "behaviors": ["LightBehavior"], "transform": {{"position": [{}, {}, {}]}}, "metadata": {{"light": {{"power": {}, "color": [1, 1, 1]}}}}}})",
				position.x, position.y, position.z, power))), true);
			zy::scene::invalidateGraphs();
			return light;
		}

		// The region's chunks that have no ground yet get the image, as the asset chain hands it over.
		void deliver(const std::string& name) {
			for (zy::Entity* chunk : region->getChildren()) {
				if (!chunk || chunk->hasComponent<zy::Mesh>()) continue;
				zy::asset::Payload payload = zy::asset::resolveToPayload(chunk->resolveURI(name));
				payload.uid = chunk->getUid();
				payload.entity = chunk;
				chunk->callHook("asset:Load.%UID%", payload);
			}
		}

		// Frames, the images of new chunks, and the chunks that went collected.
		void step(int count = 1) {
			for (int i = 0; i < count; ++i) {
				frames(1);
				deliver("/ground.png");
				zy::instantiator::collect();
			}
		}

		std::size_t chunks() const { return region->getComponent<ext::RegionBehavior::Metadata>().chunks.size(); }

		void closeScene() override {
			GpuSceneFixture::closeScene();
			player = region = nullptr;
		}

		static std::array<int, 3> pixelAt(const zy::Image& image, std::uint32_t x, std::uint32_t y) {
			const auto& pixels = image.getPixels();
			const std::size_t at = (std::size_t{y} * shotSize + x) * 4;
			if (pixels.size() < at + 3) return {-1, -1, -1};
			return {pixels[at], pixels[at + 1], pixels[at + 2]};
		}
	};
}

// The chunks' 16-bit quads are read by the lighting pass like any mesh: looking down at a ground
// of a red image under a lamp, the ground is red, brighter under the lamp; nothing of the
// white base colour shows.
TEST_F(GpuRegion, TheGroundShowsItsImageUnderTheLight) {
	openScene(R"({"range": [1, 1, 1], "size": [8, 8, 8], "cooldown": 0})");
	if (HasFatalFailure()) return;
	addLight({0.5f, 1, 0.5f}, 2.0f);
	step(3);
	ASSERT_GT(chunks(), 0u);
	frames(2);
	const auto image = screenshot("ground");
	for (const auto& [x, y] : {std::pair{32u, 32u}, {24u, 24u}, {40u, 36u}}) {
		const auto shown = pixelAt(image, x, y);
		EXPECT_GT(shown[0], 20) << x << ", " << y;
		EXPECT_LE(shown[1], 2) << x << ", " << y;
		EXPECT_LE(shown[2], 2) << x << ", " << y;
	}
	EXPECT_GT(pixelAt(image, 32, 32)[0], pixelAt(image, 4, 4)[0]) << "brighter under the lamp";
}

// Walking across eight cells: every chunk of the one image samples one storage texture, the
// records of the chunks that went are taken by the ones that came, and no graph is told its
// textures were left out. A textured model then drawn beside the chunks shows its own texture.
TEST_F(GpuRegion, ChunksOfOneImageShareOneTextureAsThePlayerWalks) {
	openScene(R"({"range": [1, 1, 1], "size": [4, 4, 4], "cooldown": 0})");
	if (HasFatalFailure()) return;
	test::LogCapture log;
	// A loaded graph out of view: processing it names the storage's address records by instance.
	const Loaded early = loadModel(paintedQuad({250, 250, 250, 255}, "Early"), "early", "Early");
	ASSERT_NE(early.holder, nullptr);
	early.holder->getComponent<pod::Transform<float>>().position = {-100, 0, -100};
	step(3);
	auto& storage = zy::graph::storageOf(*scene);
	ASSERT_GT(chunks(), 0u);
	const std::size_t textures = storage.texture2Ds.keys.size();
	EXPECT_EQ(textures, 2u) << "the early graph's and the ground's";
	// The chunks that go are collected after the ones that come were made: from the second cell
	// on, the ones that came take the records of the ones that went the cell before.
	std::size_t records = 0;
	for (int cell = 1; cell <= 8; ++cell) {
		moveTo(0.5f + 4.0f * float(cell));
		step(3);
		EXPECT_EQ(storage.texture2Ds.keys.size(), textures) << "cell " << cell;
		if (cell == 2) records = storage.instances.keys.size();
	}
	EXPECT_EQ(storage.instances.keys.size(), records) << "the records of chunks that went are taken again";
	EXPECT_EQ(storage.materials.keys.size(), records);
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("the rest are not bound"), std::string::npos) << line;
	// The chunks that took records show the image as the first ones did.
	addLight(zy::vector::add(player->getComponent<pod::Transform<float>>().position, pod::Vector3f{0, -2, 0}), 2.0f);
	step(2);
	const auto ground = pixelAt(screenshot("walked"), 32, 32);
	EXPECT_GT(ground[0], 20);
	EXPECT_LE(ground[1], 2);

	// Looking ahead along +Z at a quad of a green image, lit from the camera's side.
	look({0, 0, 0, 1});
	const Loaded quad = loadModel(paintedQuad({10, 250, 10, 255}, "Late"), "quad", "Quad");
	ASSERT_NE(quad.holder, nullptr);
	quad.holder->getComponent<pod::Transform<float>>().position = player->getComponent<pod::Transform<float>>().position;
	addLight(zy::vector::add(player->getComponent<pod::Transform<float>>().position, pod::Vector3f{0, 0, 1}), 1.2f);
	step(4);
	const auto image = screenshot("quad");
	const auto shown = pixelAt(image, 32, 32);
	EXPECT_GT(shown[1], 60);
	EXPECT_LT(shown[0], shown[1] / 4);
	EXPECT_LT(shown[2], shown[1] / 4);
	// The graph processed after the chunks leaves their records where the lighting pass reads them.
	look(zy::quaternion::axisAngle(pod::Vector3f{1, 0, 0}, std::numbers::pi_v<float> / 2));
	step(2);
	const auto below = pixelAt(screenshot("below"), 32, 32);
	EXPECT_GT(below[0], 20);
	EXPECT_LE(below[1], 2);
}

// A chunk of an image no other chunk shows gives its texture's place back when it goes: the
// next chunk of a new image takes that place, and the lighting pass samples the new image there.
TEST_F(GpuRegion, AnImageNoChunkShowsAnyMoreGivesItsPlaceToTheNext) {
	openScene(R"({"range": [1, 1, 1], "size": [4, 4, 4], "cooldown": 0})");
	if (HasFatalFailure()) return;
	writeImage("other.png", {0, 200, 0, 255});
	writeImage("third.png", {0, 0, 200, 255});
	addLight({0.5f, 2.5f, 0.5f}, 2.0f);
	step(3);
	auto& storage = zy::graph::storageOf(*scene);
	ASSERT_EQ(storage.texture2Ds.keys.size(), 1u);
	// A loose chunk of the region a unit above the ground under the camera, of the image given.
	const auto loose = [&](const std::string& image) -> zy::Entity& {
		zy::Entity& made = region->loadChild("/region-chunk.json", false);
		made.getComponent<pod::Transform<float>>().position = {0.5f, 1, 0.5f};
		made.initialize();
		zy::asset::Payload payload = zy::asset::resolveToPayload(made.resolveURI(image));
		payload.uid = made.getUid();
		payload.entity = &made;
		made.callHook("asset:Load.%UID%", payload);
		return made;
	};
	zy::Entity& green = loose("/other.png");
	step(2);
	EXPECT_EQ(storage.texture2Ds.keys.size(), 2u);
	EXPECT_GT(pixelAt(screenshot(), 32, 32)[1], 40);
	green.queueDeletion();
	step(2);
	EXPECT_EQ(storage.released.textures.size(), 1u);

	loose("/third.png");
	step(2);
	EXPECT_EQ(storage.texture2Ds.keys.size(), 2u) << "the place given back is taken";
	EXPECT_TRUE(storage.released.textures.empty());
	const auto shown = pixelAt(screenshot("third"), 32, 32);
	EXPECT_GT(shown[2], 40);
	EXPECT_LE(shown[1], 2);
}

// Walking out and back to the same cell leaves the same window of chunks, and with it the same
// GPU memory, graphics and pipelines: what the chunks that went held is given back, not kept.
// Measured after a first walk out and back, so that what grows once (the storage's buffers) has.
TEST_F(GpuRegion, ChunksThatGoGiveBackTheirMemory) {
	openScene(R"({"range": [1, 1, 1], "size": [4, 4, 4], "cooldown": 0})");
	if (HasFatalFailure()) return;
	struct Held {
		std::uint64_t allocations = 0, bytes = 0;
		std::size_t chunks = 0, pipelines = 0;
		bool operator==(const Held&) const = default;
	};
	const auto held = [&] {
		const auto totals = vk::memory::totals(vk::allocator);
		Held now{totals.allocations, totals.bytes, chunks(), 0};
		for (zy::Entity* chunk : region->getChildren())
			if (chunk && chunk->hasComponent<vk::Graphic>()) now.pipelines += chunk->getComponent<vk::Graphic>().pipelines.size();
		return now;
	};
	const auto walk = [&](int cells) {
		for (int cell : {cells, 0}) {
			moveTo(0.5f + 4.0f * float(cell));
			step(3);
		}
		// Buffers whose destruction waits for the frames that may use them are gone by now.
		frames(4);
	};
	step(3);
	walk(3);
	const Held first = held();
	ASSERT_GT(first.chunks, 0u);
	ASSERT_GT(first.pipelines, 0u);
	walk(8);
	const Held again = held();
	EXPECT_EQ(again.chunks, first.chunks);
	EXPECT_EQ(again.pipelines, first.pipelines);
	EXPECT_EQ(again.allocations, first.allocations) << "GPU allocations";
	EXPECT_EQ(again.bytes, first.bytes) << "GPU bytes";
}
