// Voxel global illumination on lavapipe with the whole renderer: a white floor beside a red wall,
// one point light, a 32-voxel grid. The voxel pass leaves the wall red in the output volume and
// empty space transparent, its mip chain reaches the last level, and the wall's red light reaches
// the floor beside it, also when the room lies beyond the first cascade in the second. A screen
// between the light and the wall shadows the wall's voxel once the light casts shadows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <ext/behaviors/vxgi/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/vulkan.h>

#include "../../../engine/ext/gltf/model.h"
#include "support/gpu_scene.h"

namespace {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;
	using Json = ext::json::Value;

	constexpr std::uint32_t windowSide = 64;

	// A square in the plane of two axes, facing along the third: a floor (y = 0) and a wall (x = 1).
	int square(gltftest::Model& m, const std::vector<float>& corners, const std::vector<float>& normal, int material) {
		const int positions = m.floats(corners, "VEC3", 3);
		std::vector<float> lo{corners[0], corners[1], corners[2]}, hi = lo;
		for (std::size_t i = 0; i < corners.size(); ++i) {
			lo[i % 3] = std::min(lo[i % 3], corners[i]);
			hi[i % 3] = std::max(hi[i % 3], corners[i]);
		}
		m.doc["accessors"][positions]["min"] = lo;
		m.doc["accessors"][positions]["max"] = hi;
		std::vector<float> normals;
		for (int i = 0; i < 4; ++i) normals.insert(normals.end(), normal.begin(), normal.end());
		const int normalAccessor = m.floats(normals, "VEC3", 3);
		const int indices = m.values<std::uint16_t>({0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}, gltftest::USHORT, "SCALAR", 1);
		return m.add("meshes", {{"primitives", gltftest::json::array({{{"attributes", {{"POSITION", positions}, {"NORMAL", normalAccessor}}},
			{"indices", indices}, {"material", material}}})}});
	}

	// With `screen`, a white square stands upright between the light and the wall.
	gltftest::Model floorAndWall(bool screen = false) {
		gltftest::Model m;
		m.add("materials", {{"name", "White"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}});
		m.add("materials", {{"name", "Red"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}});
		const int floor = square(m, {-1.5f, 0, 0.5f, 1, 0, 0.5f, 1, 0, 2.5f, -1.5f, 0, 2.5f}, {0, 1, 0}, 0);
		const int wall = square(m, {1, 0, 0.5f, 1, 2, 0.5f, 1, 2, 2.5f, 1, 0, 2.5f}, {-1, 0, 0}, 1);
		m.add("nodes", {{"name", "Floor"}, {"mesh", floor}});
		m.add("nodes", {{"name", "Wall"}, {"mesh", wall}});
		if (screen) {
			const int mesh = square(m, {0.5f, 0.3f, 0.8f, 0.5f, 2.2f, 0.8f, 0.5f, 2.2f, 2.2f, 0.5f, 0.3f, 2.2f}, {-1, 0, 0}, 0);
			m.add("nodes", {{"name", "Screen"}, {"mesh", mesh}});
		}
		m.add("scenes", {{"nodes", screen ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1}}});
		m.doc["scene"] = 0;
		return m;
	}

	// What the room holds besides the floor, the wall and the light, and the grid around it.
	struct Room {
		// The light draws a shadow map; the scene has no ambient light.
		bool shadows = false;
		bool screen = false;
		// The first cascade's extents (-extent .. extent on each axis); each further cascade
		// covers `cascadePower` times the last.
		std::uint64_t cascades = 1;
		float extent = 4;
		float cascadePower = 2;
	};

	class GpuVoxelizer : public test::GpuSceneFixture {
	protected:
		GpuVoxelizer() { textureLimits = Json::parse(R"({"2D": 4, "cube": 2, "3D": 11})"); }

		// The floor and wall lit by one light, seen from (0, 1, -1) along +Z, with or without voxel light.
		void openScene(bool vxgi, const Room& room = {}) {
			useDeferredOnly(windowSide);
			settings::pipelines::vxgi = vxgi;
			std::string configuration = defaultConfiguration;
			const std::string feature = "\"fillModeNonSolid\"";
			configuration.replace(configuration.find(feature), feature.size(), feature + ", \"fragmentStoresAndAtomics\"");
			// The shaders are built for the configured count: the noise and ten images a cascade.
			ext::config["engine"]["scenes"]["vxgi"]["cascades"] = room.cascades;
			ext::config["engine"]["scenes"]["textures"]["max"]["3D"] = 1 + 10 * room.cascades;
			start(configuration);
			Json document = Json::parse(R"({"name": "Lit", "behaviors": ["ExtSceneBehavior"], "metadata": {
				"vxgi": {"size": 32, "voxelizeScale": 0.5, "traceStartOffsetFactor": 2}}})");
			auto& voxels = document["metadata"]["vxgi"];
			voxels["cascadePower"] = room.cascadePower;
			voxels["extents"]["min"] = Json::array({-room.extent, -room.extent, -room.extent});
			voxels["extents"]["max"] = Json::array({room.extent, room.extent, room.extent});
			if (room.shadows) document["metadata"]["light"] = Json::parse(R"({"ambient": [0, 0, 0], "shadows": {"samples": 1}})");
			scene = &zy::scene::loadScene("Lit", zy::Serializer(document));
			zy::Entity& player = scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Player"})")), true);
			auto& camera = player.getComponent<zy::Camera>();
			camera.setProjection(zy::matrix::perspective(std::numbers::pi_v<float> / 2, 1.0f, 0.1f, 100.0f));
			camera.getTransform().position = {0, 1, -1};
			zy::scene::invalidateGraphs();
			vk::tick();

			ASSERT_TRUE(loadModel(floorAndWall(room.screen), "room", "Room").graph->root.entity);
			Json light = Json::parse(
				R"({"name": "Light", "behaviors": ["LightBehavior"], "transform": {"position": [0, 1.5, 1.5]}, "metadata": {"light": {"power": 2, "color": [1, 1, 1]}}})");
			if (room.shadows) {
				light["metadata"]["light"]["shadows"] = true;
				light["metadata"]["light"]["resolution"] = 128;
			}
			scene->loadChild(zy::Serializer(light), true);
			zy::scene::invalidateGraphs();
		}

		// The voxel's texel of a world point in the grid of the cascade `scale` times the first.
		static pod::Vector<int, 3> texelOf(const pod::Matrix4f& m, const pod::Vector<float, 3>& p, int grid, float scale = 1) {
			const float v[3] = {(m[0] * p.x + m[12]) / scale, (m[5] * p.y + m[13]) / scale, (m[10] * p.z + m[14]) / scale};
			pod::Vector<int, 3> t;
			for (unsigned char i = 0; i < 3; ++i) t[i] = int(std::floor((v[i] * 0.5f + 0.5f) * float(grid)));
			return t;
		}

		// Mean of red minus green over the floor pixels beside the wall, in 0..1.
		static float redOverGreen(const zy::Image& image, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pixels) {
			float sum = 0;
			for (const auto& [x, y] : pixels) {
				const auto* p = image.getPixels().data() + (std::size_t{y} * windowSide + x) * 4;
				sum += (float(p[0]) - float(p[1])) / 255.0f;
			}
			return pixels.empty() ? 0 : sum / float(pixels.size());
		}

		// One mip level of a voxel image copied out as 32-bit words (one texel each: R32_UINT or RGBA8).
		static std::vector<std::uint32_t> copyOut(const vk::Texture3D& texture, std::uint32_t mip) {
			const std::uint32_t w = std::max(texture.width >> mip, 1u), h = std::max(texture.height >> mip, 1u), d = std::max(texture.depth >> mip, 1u);
			std::vector<std::uint32_t> words(std::size_t{w} * h * d);
			vk::Buffer buffer;
			buffer.initialize(vk::device, 0);
			buffer.initialize(nullptr, words.size() * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
				VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, false);
			auto commandBuffer = vk::device.fetchCommandBuffer(vk::GRAPHICS, true);
			const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, mip, 1, 0, 1};
			vk::Texture::setImageLayout(commandBuffer.handle, texture.image, texture.imageLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, range);
			VkBufferImageCopy region{};
			region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
			region.imageExtent = {w, h, d};
			vkCmdCopyImageToBuffer(commandBuffer.handle, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1, &region);
			vk::Texture::setImageLayout(commandBuffer.handle, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture.imageLayout, range);
			vk::device.flushCommandBuffer(commandBuffer);
			std::memcpy(words.data(), buffer.map(), words.size() * 4);
			buffer.unmap();
			buffer.destroy(false);
			return words;
		}
	};
}

// With two cascades whose first (-1 .. 1 around the camera) holds nothing of the room, the room is
// voxelized into the second (four times as wide), lit there, and the lighting pass picks that
// cascade for the floor: the same red reaches it as from a single cascade of that width.
TEST_F(GpuVoxelizer, TheWallIsRedInTheVolumeAndLightsTheFloorBesideIt) {
	openScene(false);
	if (HasFatalFailure()) return;
	frames(6);
	const auto plain = screenshot();
	ASSERT_EQ(plain.getDimensions(), (zy::Image::vec2_t{windowSide, windowSide}));
	closeScene();

	// The floor pixels beside the wall, as the camera sees it without voxel light: on each row
	// below the wall's foot, the six after its last red pixel and the dark edge that follows.
	// The import mirrors the model along X: the wall stands left of the view.
	std::vector<std::pair<std::uint32_t, std::uint32_t>> beside;
	const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return plain.getPixels().data() + (std::size_t{y} * windowSide + x) * 4; };
	for (std::uint32_t y = 45; y < 51; ++y) {
		std::uint32_t x = 0;
		while (x < windowSide && !(pixel(x, y)[0] > 0 && pixel(x, y)[1] == 0)) ++x;
		while (x < windowSide && pixel(x, y)[0] > 0 && pixel(x, y)[1] == 0) ++x;
		while (x < windowSide && pixel(x, y)[1] == 0) ++x;
		for (std::uint32_t k = 0; k < 6 && x + k < windowSide; ++k) {
			const auto* p = pixel(x + k, y);
			EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[0] > 0) << "floor pixel " << x + k << ", " << y << " is grey without voxel light";
			beside.emplace_back(x + k, y);
		}
	}
	ASSERT_EQ(beside.size(), 36u) << "the wall's foot crosses rows 45 to 50";
	const float without = redOverGreen(plain, beside);

	struct Layout {
		const char* name;
		Room room;
		// The cascade that holds the room and its width over the first's.
		std::size_t holding;
		float scale;
	};
	for (const Layout& layout : {Layout{"one cascade", {}, 0, 1}, Layout{"the second of two cascades", {.cascades = 2, .extent = 1, .cascadePower = 4}, 1, 4}}) {
		SCOPED_TRACE(layout.name);
		openScene(true, layout.room);
		if (HasFatalFailure()) return;
		frames(8);
		const auto lit = screenshot();
		const auto& metadata = scene->getComponent<ext::VoxelizerSceneBehavior::Metadata>();
		ASSERT_TRUE(metadata.enabled);
		const auto& voxels = scene->getComponent<pod::SceneTextures>().voxels;
		ASSERT_EQ(voxels.output.size(), layout.room.cascades);
		const auto& output = voxels.output[layout.holding];
		ASSERT_EQ(output.width, 32u);
		ASSERT_GT(output.mips, 1u);

		// A voxel of the wall, one step inside the room from it, and one in empty air above the floor.
		const auto wall = texelOf(metadata.matrix, {-1.0f, 1.0f, 1.5f}, 32, layout.scale);
		const auto air = texelOf(metadata.matrix, {0.5f, 1.5f, 1.5f}, 32, layout.scale);
		const auto slice = output.screenshot(static_cast<std::uint32_t>(wall.z));
		ASSERT_EQ(slice.getDimensions(), (zy::Image::vec2_t{32, 32}));
		const auto at = [&](const pod::Vector<int, 3>& t) {
			const auto* p = slice.getPixels().data() + (std::size_t(t.y) * 32 + std::size_t(t.x)) * 4;
			return std::array<int, 4>{p[0], p[1], p[2], p[3]};
		};
		const auto red = at(wall);
		EXPECT_EQ(red[3], 255) << "the wall's voxel is filled";
		EXPECT_GT(red[0], 40);
		EXPECT_EQ(red[1], 0);
		EXPECT_EQ(red[2], 0);
		ASSERT_EQ(air.z, wall.z);
		EXPECT_EQ(at(air), (std::array<int, 4>{0, 0, 0, 0})) << "empty space stays transparent";
		const auto coarsest = copyOut(output, output.mips - 1);
		ASSERT_EQ(coarsest.size(), 1u);
		EXPECT_GT(coarsest[0] >> 24, 0u) << "the mip chain reaches its last level";
		EXPECT_GT(coarsest[0] & 0xFF, 0u);
		// The cascades below the one holding the room saw none of it: every count is zero.
		for (std::size_t below = 0; below < layout.holding; ++below)
			for (std::uint32_t z = 0; z < 32; ++z) {
				const auto counts = voxels.count[below].screenshot(z);
				ASSERT_EQ(counts.getDimensions(), (zy::Image::vec2_t{32, 32}));
				EXPECT_TRUE(std::all_of(counts.getPixels().begin(), counts.getPixels().end(), [](std::uint8_t byte) { return byte == 0; }))
					<< "cascade " << below << ", slice " << z;
			}

		const float with = redOverGreen(lit, beside);
		EXPECT_GE(with - without, 0.05f) << "red - green beside the wall: " << without << " without voxel light, " << with << " with it";
		closeScene();
	}
}

// The voxel pass lights the voxels through the lights' shadow maps: with a screen between the
// light and the wall, the wall's voxel is darker than without it. The first frames run the voxel
// pass before the light's map was ever drawn; it reads no map without contents (validation would
// report its layout) and lights the voxels unshadowed until the map exists.
TEST_F(GpuVoxelizer, AScreenBetweenTheLightAndTheWallShadowsTheWallsVoxel) {
	std::array<int, 2> red{};
	for (const bool screen : {false, true}) {
		SCOPED_TRACE(screen ? "with the screen" : "without the screen");
		openScene(true, {.shadows = true, .screen = screen});
		if (HasFatalFailure()) return;
		frames(8);
		const auto& metadata = scene->getComponent<ext::VoxelizerSceneBehavior::Metadata>();
		ASSERT_TRUE(metadata.enabled);
		const auto& output = scene->getComponent<pod::SceneTextures>().voxels.output;
		ASSERT_EQ(output.size(), 1u);
		const auto wall = texelOf(metadata.matrix, {-1.0f, 1.0f, 1.5f}, 32);
		const auto slice = output[0].screenshot(static_cast<std::uint32_t>(wall.z));
		ASSERT_EQ(slice.getDimensions(), (zy::Image::vec2_t{32, 32}));
		const auto* p = slice.getPixels().data() + (std::size_t(wall.y) * 32 + std::size_t(wall.x)) * 4;
		EXPECT_EQ(p[3], 255) << "the wall's voxel is filled";
		red[screen] = p[0];
		closeScene();
	}
	EXPECT_GT(red[0], 40) << "the wall's voxel is lit without the screen";
	EXPECT_LT(red[1] * 2, red[0]) << "red of the wall's voxel: " << red[0] << " without the screen, " << red[1] << " with it";
}

// The volume update finds the voxelizing graphics' blocks again only when the scene's graph or a
// GPU record changed: a graphic added after the first update, and one whose shaders were made
// again (their old blocks released), get the block of the next update like the others.
TEST_F(GpuVoxelizer, TheBlockReachesGraphicsAddedOrRemadeAfterTheFirstUpdate) {
	settings::pipelines::vxgi = false;
	start();
	if (HasFatalFailure()) return;
	// Blocks written through their mapping, read back the same way.
	const bool staged = settings::defaultStageBuffers;
	settings::defaultStageBuffers = false;
	scene = &zy::scene::loadScene("Voxelized", zy::Serializer(Json::parse(R"({"name": "Voxelized"})")));
	scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Player"})")), true);
	const std::string geometry = root.file("shaders/graph/voxelize/geom.spv");
	const auto voxelizing = [&] {
		zy::Entity& child = scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Voxelized"})")), true);
		child.getComponent<vk::Graphic>().material.attachShader(geometry, VK_SHADER_STAGE_GEOMETRY_BIT, settings::pipelines::names::vxgi);
		zy::scene::invalidateGraphs();
		return &child.getComponent<vk::Graphic>();
	};
	// The first word of a graphic's block: the volume matrix's element 12 (its x placement).
	const auto placement = [](vk::Graphic& graphic) {
		auto& ubo = graphic.material.getShader("geometry", settings::pipelines::names::vxgi).getUniformBuffer("UBO");
		float value = 0;
		std::memcpy(&value, static_cast<const std::uint8_t*>(ubo.map()) + 48, 4);
		ubo.unmap();
		return value;
	};
	// The camera stays at the origin; the volume's x extent grows by `k`: element 12 is -k / (8 + k).
	ext::VoxelizerSceneBehavior::Metadata metadata;
	metadata.size = {8, 8, 8};
	metadata.extents.min = {-4, -4, -4};
	const auto update = [&](float k) {
		metadata.extents.max = {4 + k, 4, 4};
		ext::vxgi::updateVolume(*scene, metadata);
		return metadata.matrix[12];
	};

	vk::Graphic* first = voxelizing();
	EXPECT_FLOAT_EQ(update(8), -0.5f);
	EXPECT_FLOAT_EQ(placement(*first), -0.5f);
	EXPECT_FLOAT_EQ(update(24), -0.75f);
	EXPECT_FLOAT_EQ(placement(*first), -0.75f) << "nothing changed: the kept blocks are written";

	vk::Graphic* second = voxelizing();
	EXPECT_FLOAT_EQ(update(4), -1.0f / 3);
	EXPECT_FLOAT_EQ(placement(*first), -1.0f / 3);
	EXPECT_FLOAT_EQ(placement(*second), -1.0f / 3) << "a graphic added to the graph";

	first->material.destroy();
	first->material.initializeShaders({{geometry, VK_SHADER_STAGE_GEOMETRY_BIT}}, settings::pipelines::names::vxgi);
	EXPECT_FLOAT_EQ(update(12), -0.6f);
	EXPECT_FLOAT_EQ(placement(*first), -0.6f) << "a graphic whose shaders were made again";
	EXPECT_FLOAT_EQ(placement(*second), -0.6f);
	// The graphics' shaders go with the device.
	for (vk::Graphic* graphic : {first, second}) graphic->material.destroy();
	settings::defaultStageBuffers = staged;
}

// The voxel pass's light records take a light added after the first frame without making their
// buffer again (it is as large as the storage's light buffer it mirrors).
TEST_F(GpuVoxelizer, ALightAddedLaterFitsTheVoxelPassesLightRecords) {
	openScene(true);
	if (HasFatalFailure()) return;
	frames(4);
	test::LogCapture log;
	scene->loadChild(zy::Serializer(Json::parse(
		R"({"name": "Second", "behaviors": ["LightBehavior"], "transform": {"position": [-1, 1.5, 1.5]}, "metadata": {"light": {"power": 1}}})")), true);
	zy::scene::invalidateGraphs();
	frames(4);
	EXPECT_EQ(zy::graph::storageOf(*scene).lights.size(), 2u);
	for (const auto& line : log.lines()) EXPECT_EQ(line.find("exceeds buffer size"), std::string::npos) << line;
}
