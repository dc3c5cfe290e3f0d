#pragma once
// The GPU graph suites' fixture: the whole renderer on lavapipe with a scene whose deferred mode
// draws the graph shaders, generated models loaded as the graph behavior takes them, frames and
// screenshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <ext/main/main.h>
#include <zy/engine/graph/file.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/vulkan.h>

#include "../../ext/gltf/model.h"
#include "fixture.h"
#include "support/gpu_scene.h"
#include "support/scene_block.h"

namespace graphtest {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;

	constexpr std::uint32_t size = 64;

	// The test cubes: base colours only, so that ambient light 1 shows exactly them.
	inline const std::array<std::array<float, 3>, 2> cubeColours{{{0.6f, 0.2f, 0.2f}, {0.2f, 0.4f, 0.8f}}};

	inline gltftest::Model testCubes() {
		return gltftest::cubes({{0.5f, {cubeColours[0][0], cubeColours[0][1], cubeColours[0][2], 1}, {0, 0, 0}},
			{-0.5f, {cubeColours[1][0], cubeColours[1][1], cubeColours[1][2], 1}, {0, 0, 0}}}, false);
	}

	inline int presented(float linear) { return static_cast<int>(std::lround(std::clamp(linear, 0.0f, 1.0f) * 255.0f)); }

	class GpuGraphFixture : public test::GpuSceneFixture {
	protected:
		vk::DeferredRenderMode* mode = nullptr;
		zy::Entity* holder = nullptr;

		// The renderer and a scene with the deferred mode; one tick takes the mode up.
		void openScene(bool culling = false) {
			useDeferredOnly(size, culling);
			start();
			scene = &zy::scene::loadScene("Graph", zy::Serializer(ext::json::Value::parse(R"({"name": "Graph"})")));
			mode = &scene->getComponent<vk::DeferredRenderMode>();
			if (culling) mode->metadata.pipelines.push_back(settings::pipelines::names::culling);
			vk::tick();
			ASSERT_TRUE(mode->device) << "the frame loop did not take the scene's deferred mode up";
			const auto block = test::sceneBlock(1.0f, 1.0f);
			ASSERT_TRUE(mode->getBlitter().material.getShader("compute", "deferred").updateUniform("UBO", block.data(), block.size()));
		}

		// The model read, processed and started under an entity of the scene, as the graph
		// behavior takes a loaded graph.
		pod::Graph& loadModel(const gltftest::Model& model, const ext::json::Value& metadata = ext::json::Value::object()) {
			const Loaded loaded = GpuSceneFixture::loadModel(model, "cubes", "Cubes", metadata);
			holder = loaded.holder;
			return *loaded.graph;
		}

		void closeScene() override {
			GpuSceneFixture::closeScene();
			holder = nullptr;
			mode = nullptr;
		}
		// The cubes' middles (the mirror along X puts glTF +x left) and the black between them.
		void expectCubes(const zy::Image& image, std::array<bool, 2> shown) {
			ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size}));
			const auto& pixels = image.getPixels();
			const auto check = [&](std::uint32_t x, std::uint32_t y, std::array<float, 3> linear) {
				const std::size_t at = (std::size_t{y} * size + x) * 4;
				for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(pixels[at + c], presented(linear[c]), 2) << "channel " << c << " at " << x << ", " << y;
			};
			const std::array<float, 3> black{0, 0, 0};
			check(16, 32, shown[0] ? cubeColours[0] : black);
			check(48, 32, shown[1] ? cubeColours[1] : black);
			check(32, 32, black);
			check(16, 8, black);
		}
	};

}
