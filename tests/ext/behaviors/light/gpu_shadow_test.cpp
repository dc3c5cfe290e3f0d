// Shadow maps on lavapipe with the whole renderer: a 10 x 10 floor, a 1 m cube 1 m above it and a
// light above both. The lighting pass darkens the floor where the light's map sees the cube, for
// a spot light (one 2-D map) and a point light (a cube, or six 2-D maps) in both depth conventions; a point light's six
// faces each shadow their own side; "round robin" maps take turns frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <ext/behaviors/light/shadow.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/math/transform.h>

#include "../../../engine/ext/gltf/model.h"
#include "support/gpu_scene.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;
	using Json = ext::json::Value;
	using vec3 = pod::Vector<float, 3>;

	constexpr std::uint32_t size = 64; // the test window's

	struct Box {
		vec3 min, max;
	};

	// Grey boxes in one mesh, each face in both windings (seen from inside and outside alike).
	gltftest::Model boxes(const std::vector<Box>& list) {
		gltftest::Model m;
		std::vector<float> positions;
		std::vector<std::uint16_t> corners;
		vec3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
		for (const auto& box : list) {
			for (int axis = 0; axis < 3; ++axis)
				for (int side = 0; side < 2; ++side) {
					const int u = (axis + 1) % 3, v = (axis + 2) % 3;
					const auto first = static_cast<std::uint16_t>(positions.size() / 3);
					for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
						float p[3];
						p[axis] = side ? box.max[axis] : box.min[axis];
						p[u] = a ? box.max[u] : box.min[u];
						p[v] = b ? box.max[v] : box.min[v];
						positions.insert(positions.end(), p, p + 3);
					}
					for (std::uint16_t k : {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}) corners.push_back(static_cast<std::uint16_t>(first + k));
				}
			for (int c = 0; c < 3; ++c) {
				low[c] = std::min(low[c], box.min[c]);
				high[c] = std::max(high[c], box.max[c]);
			}
		}
		const int position = m.floats(positions, "VEC3", 3);
		m.doc["accessors"][position]["min"] = {low.x, low.y, low.z};
		m.doc["accessors"][position]["max"] = {high.x, high.y, high.z};
		const int index = m.values<std::uint16_t>(corners, gltftest::USHORT, "SCALAR", 1);
		m.add("materials", {{"name", "Grey"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.8, 0.8, 1}}}}});
		m.add("meshes", {{"name", "Boxes"}, {"primitives", gltftest::json::array({{{"attributes", {{"POSITION", position}}}, {"indices", index}, {"material", 0}}})}});
		m.add("nodes", {{"name", "Boxes"}, {"mesh", 0}});
		m.add("scenes", {{"nodes", {0}}});
		m.doc["scene"] = 0;
		return m;
	}

	class GpuLightShadows : public test::GpuSceneFixture {
	protected:
		zy::Entity* player = nullptr;

		void openScene(const std::string& metadata, const std::vector<Box>& geometry) {
			useDeferredOnly(size);
			start();
			scene = &zy::scene::loadScene("Shadows", zy::Serializer(Json::parse(R"({"name": "Shadows", "behaviors": ["ExtSceneBehavior"], "metadata": )" + metadata + "}")));
			player = &scene->loadChild(zy::Serializer(Json::parse(R"({"name": "Player"})")), true);
			zy::scene::invalidateGraphs();
			vk::tick();
			ASSERT_TRUE(scene->hasComponent<vk::DeferredRenderMode>());
			ASSERT_TRUE(loadModel(boxes(geometry), "boxes", "Boxes", Json::parse(R"({"renderer": {"invert": false}})")).graph->root.entity);
		}

		zy::Entity& addLight(const std::string& document) {
			zy::Entity& light = scene->loadChild(zy::Serializer(Json::parse(document)), true);
			zy::scene::invalidateGraphs();
			return light;
		}

		void place(const vec3& position, const pod::Vector<float, 4>& orientation, const pod::Matrix4f& projection) {
			auto& camera = player->getComponent<zy::Camera>();
			camera.getTransform().position = position;
			camera.getTransform().orientation = orientation;
			camera.setProjection(projection);
			camera.update(true);
		}

		// Where a world point shows in the window (pixel column and row).
		pod::Vector<float, 2> pixelOf(const vec3& p) {
			const auto& camera = player->getComponent<zy::Camera>();
			const auto view = zy::matrix::inverse(zy::transform::model(camera.getTransform()));
			const auto vp = zy::matrix::multiply(camera.getProjection(0), view);
			const float x = vp[0] * p.x + vp[4] * p.y + vp[8] * p.z + vp[12];
			const float y = vp[1] * p.x + vp[5] * p.y + vp[9] * p.z + vp[13];
			const float w = vp[3] * p.x + vp[7] * p.y + vp[11] * p.z + vp[15];
			return {(x / w * 0.5f + 0.5f) * size, (y / w * 0.5f + 0.5f) * size};
		}

		void closeScene() override {
			GpuSceneFixture::closeScene();
			player = nullptr;
		}

		static int redAt(const zy::Image& image, pod::Vector<float, 2> pixel) {
			const auto x = static_cast<std::uint32_t>(pixel.x), y = static_cast<std::uint32_t>(pixel.y);
			if (x >= size || y >= size) return -1;
			const auto& pixels = image.getPixels();
			const std::size_t at = (std::size_t{y} * size + x) * 4;
			return pixels.size() < at + 3 ? -1 : pixels[at];
		}
	};

	// An orthographic view straight at the origin from (0, 6, -6), 45 degrees down, 10 m across (the window is 64 px square):
	// depth 1 at the eye falling to 0 twenty ahead (reversed), else 0 rising to 1.
	pod::Matrix4f overview(bool reversed) {
		pod::Matrix4f m{};
		m[0] = 0.2f;
		m[5] = -0.2f;
		m[10] = reversed ? -0.05f : 0.05f;
		m[14] = reversed ? 1.0f : 0.0f;
		m[15] = 1.0f;
		return m;
	}
}

// The cube (x 1..2, y 1..2, z -0.5..0.5) under a light 5 m above the origin: its shadow spans x
// 1.25..3.33 on the floor along z 0. The floor under the cube's centre, seen from the light, is
// compared with its mirror image across the light (as far from it, nothing between).
TEST_F(GpuLightShadows, TheLightingPassDarkensWhatTheMapHides) {
	struct Case {
		const char* name;
		const char* light;
		int mapType;
	};
	const std::vector<Case> cases{
		{"spot", R"("type": "spot", "fov": 120)", 1},
		// lavapipe's lighting pass stalls on a point light's six per-view records: the cube stands in.
		{"point, a 2-D map per view", R"("type": "point")", 0},
		{"point, cube", R"("type": "point")", 1},
		{"point, six 2-D maps", R"("type": "point")", 2},
	};
	const std::vector<Box> geometry{{{-5, -0.1f, -5}, {5, 0, 5}}, {{1, 1, -0.5f}, {2, 2, 0.5f}}};
	for (const bool reversed : {true, false}) {
		for (const auto& c : cases) {
			SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed depth" : ", -1..1 depth"));
			zy::matrix::reverseInfiniteProjection = reversed;
			const test::LogCapture log;
			openScene(R"({"light": {"ambient": [0, 0, 0], "shadows": {"map type": )" + std::to_string(c.mapType) + R"(, "samples": 1}}})", geometry);
			if (HasFatalFailure()) return;
			const auto down = zy::quaternion::axisAngle(vec3{1, 0, 0}, std::numbers::pi_v<float> / 2);
			addLight(R"({"name": "Lamp", "behaviors": ["LightBehavior"], "transform": {"position": [0, 5, 0], "orientation": [)" + std::to_string(down.x) +
				R"(, 0, 0, )" + std::to_string(down.w) + R"(]}, "metadata": {"light": {"power": 25, "shadows": true, "resolution": 256, )" + c.light + "}}}");
			place({0, 6, -6}, zy::quaternion::axisAngle(vec3{1, 0, 0}, std::numbers::pi_v<float> / 4), overview(reversed));
			frames(6);
			const zy::Image image = screenshot(std::string(c.name) + (reversed ? "-r" : "-c"));
			const auto& device = vk::device.properties;
			const bool lavapipe = device.vendorID == VK_VENDOR_ID_MESA && device.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
			const auto refusals = std::ranges::count_if(log.messages(), [](const std::string& m) { return m.starts_with("Shadow map type 0 "); });
			EXPECT_EQ(refusals, c.mapType == 0 && lavapipe ? 1 : 0);

			const float centre = 1.5f * 5.0f / 3.5f;
			const int shadowed = redAt(image, pixelOf({centre, 0, 0})), lit = redAt(image, pixelOf({-centre, 0, 0}));
			EXPECT_GT(lit, 30);
			EXPECT_LE(shadowed * 4, lit) << "shadowed " << shadowed << ", lit " << lit;
			// Both edges along z 0, where the brightness passes half way (the border between the last
			// dark and the first bright column), within 2 px of their projections.
			const float half = (shadowed + lit) / 2.0f;
			const auto row = pixelOf({centre, 0, 0}).y;
			for (const float edge : {1.25f, 10.0f / 3.0f}) {
				const float expected = pixelOf({edge, 0, 0}).x;
				const int start = int(pixelOf({centre, 0, 0}).x);
				const int step = expected > float(start) ? 1 : -1;
				float found = -1;
				for (int x = start; x >= 0 && x < int(size); x += step)
					if (redAt(image, {float(x), row}) > half) {
						found = float(step > 0 ? x : x + 1);
						break;
					}
				EXPECT_NEAR(found, expected, 2.0f) << "edge at x " << edge;
			}
			closeScene();
		}
	}
}

// A point light at the origin in a closed room, an occluder off each axis: each face of its cube
// shadows the wall on its own side, and nothing on the opposite side.
TEST_F(GpuLightShadows, EachFaceOfAPointLightShadowsItsOwnSide) {
	std::vector<Box> geometry;
	const std::array<vec3, 6> axes{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
	const std::array<vec3, 6> aside{{{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}}};
	for (std::size_t k = 0; k < 6; ++k) {
		vec3 low{-3.1f, -3.1f, -3.1f}, high{3.1f, 3.1f, 3.1f};
		for (int c = 0; c < 3; ++c)
			if (axes[k][c] > 0) low[c] = 3.0f;
			else if (axes[k][c] < 0) high[c] = -3.0f;
		geometry.push_back({low, high});
		const vec3 o = axes[k] * 1.5f + aside[k] * 0.6f;
		geometry.push_back({o - vec3{0.25f, 0.25f, 0.25f}, o + vec3{0.25f, 0.25f, 0.25f}});
	}
	openScene(R"({"light": {"ambient": [0, 0, 0], "shadows": {"samples": 1}}})", geometry);
	if (HasFatalFailure()) return;
	addLight(R"({"name": "Lamp", "behaviors": ["LightBehavior"], "metadata": {"light": {"power": 8, "shadows": true, "resolution": 128}}})");
	for (std::size_t k = 0; k < 6; ++k) {
		SCOPED_TRACE(k);
		place(aside[k] * -1.0f, ext::lightshadow::rotations()[k], zy::matrix::perspective(std::numbers::pi_v<float> / 2, 1.0f, 0.1f, 100.0f));
		frames(3);
		const zy::Image image = screenshot("face" + std::to_string(k));
		const int shadowed = redAt(image, pixelOf(axes[k] * 3.0f + aside[k] * 1.2f)), lit = redAt(image, pixelOf(axes[k] * 3.0f - aside[k] * 1.2f));
		EXPECT_GT(lit, 30);
		EXPECT_LE(shadowed * 4, lit) << "shadowed " << shadowed << ", lit " << lit;
	}
}

// Three "round robin" lights: over 30 frames each shadow mode is submitted in 10 of them.
TEST_F(GpuLightShadows, RoundRobinMapsTakeTurns) {
	openScene(R"({"light": {"ambient": [0, 0, 0]}})", {{{-5, -0.1f, -5}, {5, 0, 5}}});
	if (HasFatalFailure()) return;
	std::array<int, 3> submitted{};
	std::array<vk::RenderMode*, 3> modes{};
	for (int i = 0; i < 3; ++i) {
		zy::Entity& light = addLight(R"({"behaviors": ["LightBehavior"], "transform": {"position": [)" + std::to_string(i) +
			R"(, 4, 0]}, "renderer": {"mode": "round robin"}, "metadata": {"light": {"type": "spot", "power": 5, "shadows": true, "resolution": 32}}})");
		modes[i] = &light.getComponent<vk::RenderTargetRenderMode>();
		modes[i]->bindCallback(vk::RenderMode::EXECUTE_BEGIN, [&submitted, i](VkCommandBuffer, std::size_t) { ++submitted[i]; });
	}
	place({0, 6, -6}, zy::quaternion::axisAngle(vec3{1, 0, 0}, std::numbers::pi_v<float> / 4), overview(true));
	frames(8);
	submitted = {};
	frames(30);
	EXPECT_EQ(submitted, (std::array<int, 3>{10, 10, 10}));
}
