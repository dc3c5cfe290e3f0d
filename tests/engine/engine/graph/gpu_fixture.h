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
#include "support/gpu.h"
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

	class GpuGraphFixture : public test::GpuFixture {
	protected:
		GpuGraphFixture() {
			wholeRenderer = true;
			startInSetUp = false;
		}

		vk::DeferredRenderMode* mode = nullptr;
		zy::Entity* scene = nullptr;
		zy::Entity* holder = nullptr;
		ext::json::Value savedConfig;
		struct {
			bool deferred = settings::pipelines::deferred, vxgi = settings::pipelines::vxgi, bloom = settings::pipelines::bloom;
			bool postProcess = settings::pipelines::postProcess, fsr = settings::pipelines::fsr, culling = settings::pipelines::culling;
			std::uint32_t width = settings::width, height = settings::height;
			bool global = zy::graph::globalStorage;
			std::uint64_t elements = zy::graph::initialBufferElements;
		} saved;

		void SetUp() override {
			test::GpuFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			savedConfig = ext::config;
			ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 8;
			ext::config["engine"]["scenes"]["textures"]["max"]["cube"] = 2;
			ext::config["engine"]["scenes"]["vxgi"]["cascades"] = 1;
			for (const char* folder : {"shaders/display", "shaders/graph"}) {
				const std::string from = std::string(ZY_TEST_SOURCE_DIR) + "/data/" + folder;
				for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
					if (!entry.is_regular_file()) continue;
					const auto relative = std::filesystem::relative(entry.path(), std::string(ZY_TEST_SOURCE_DIR) + "/data");
					std::filesystem::create_directories(std::filesystem::path(root.file(relative.string())).parent_path());
					std::filesystem::copy_file(entry.path(), root.file(relative.string()), std::filesystem::copy_options::overwrite_existing);
				}
			}
		}

		void TearDown() override {
			if (scene) closeScene();
			test::GpuFixture::TearDown();
			ext::config = savedConfig;
			settings::pipelines::deferred = saved.deferred;
			settings::pipelines::vxgi = saved.vxgi;
			settings::pipelines::bloom = saved.bloom;
			settings::pipelines::postProcess = saved.postProcess;
			settings::pipelines::fsr = saved.fsr;
			settings::pipelines::culling = saved.culling;
			settings::width = saved.width;
			settings::height = saved.height;
			zy::graph::globalStorage = saved.global;
			zy::graph::initialBufferElements = saved.elements;
			vk::states::resized = false;
			vk::states::rebuild = false;
		}

		// The renderer and a scene with the deferred mode; one tick takes the mode up.
		void openScene(bool culling = false) {
			settings::pipelines::deferred = true;
			settings::pipelines::vxgi = false;
			settings::pipelines::bloom = false;
			settings::pipelines::postProcess = false;
			settings::pipelines::fsr = false;
			settings::pipelines::rt = false;
			settings::pipelines::culling = culling;
			settings::width = size;
			settings::height = size;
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
			std::filesystem::create_directories(root.file("models"));
			const std::string path = model.write(root, "models/cubes", false);
			holder = &scene->loadChild(zy::Serializer(ext::json::Value::parse(R"({"name": "Cubes"})")), true);
			auto& graph = holder->getComponent<pod::Graph>();
			bool dropped = false;
			EXPECT_TRUE(zy::graph::loadInto(path, zy::Serializer(metadata), graph, zy::graph::currentTarget(), holder->getUid(), dropped));
			EXPECT_FALSE(dropped);
			if (graph.root.entity) {
				graph.root.entity->getComponent<pod::Transform<float>>().reference = &holder->getComponent<pod::Transform<float>>();
				zy::graph::initialize(graph);
				holder->addChild(*graph.root.entity);
			}
			return graph;
		}

		void closeScene() {
			vk::synchronize();
			zy::scene::destroy();
			// As the engine's shutdown does: the process-wide storage outlives every scene.
			zy::graph::destroy(zy::graph::storage);
			zy::instantiator::collect();
			scene = nullptr;
			holder = nullptr;
			mode = nullptr;
			stop();
		}

		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				zy::scene::tick();
				vk::tick();
				vk::render();
			}
			vk::synchronize();
		}

		zy::Image screenshot() {
			const zy::Image image = vk::getRenderMode("Swapchain", false)->screenshot(vk::states::currentBuffer);
			if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
			return image;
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
