// The deferred mode on lavapipe, the whole renderer on a test window: a scene whose graphic
// writes object ids, a fake graph storage behind the lighting pass, frames presented through the
// swapchain and read back from it, and the recorded command sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>
#include <zy/utils/thread/thread.h>

#include "support/checkpoint_trail.h"
#include "support/gpu.h"
#include "support/log_capture.h"
#include "support/scene_block.h"

namespace {
	namespace vk = ext::vulkan;
	namespace settings = vk::settings;

	constexpr std::uint32_t size = 64;

	// Two quads in clip space on the 64 x 64 window, objects 0 (pixels 8..24) and 1 (40..56),
	// rows 8..24; the object number rides in the colour's red channel.
	zy::Mesh twoObjects() {
		zy::Mesh mesh;
		mesh.bind<pod::Vertex_3F3F3F, std::uint16_t>(false);
		std::vector<pod::Vertex_3F3F3F> vertices;
		const auto clip = [](float pixel) { return pixel / (size / 2.0f) - 1.0f; };
		for (int object = 0; object < 2; ++object) {
			const float left = object == 0 ? 8.0f : 40.0f;
			for (auto [x, y] : std::array<std::pair<float, float>, 4>{{{left, 8}, {left + 16, 8}, {left + 16, 24}, {left, 24}}})
				vertices.push_back({{clip(x), clip(y), 0.5f}, {static_cast<float>(object), 0, 0}, {0, 0, 1}});
		}
		mesh.insertVertices(vertices);
		mesh.insertIndices(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
		mesh.updateDescriptor();
		return mesh;
	}

	// What the lighting pass gives each object with ambient light 1 and no lights: its
	// instance colour times its material's base colour.
	constexpr std::array<std::array<float, 3>, 2> objectColours{{{0.4f, 0, 0}, {0, 0.2f, 0.4f}}};

	struct Variant {
		const char* name;
		std::uint8_t msaa = 1;
		bool bloom = false;
		bool postProcess = false;
		bool vxgi = false;
		bool hdr = true;
		// Without them the lighting pass reads empty arrays: nothing is lit.
		bool storageBuffers = true;
		// Configured; lavapipe cannot trace rays.
		bool rt = false;
	};


	class GpuDeferred : public test::GpuFixture {
	protected:
		GpuDeferred() {
			wholeRenderer = true;
			startInSetUp = false;
		}

		vk::DeferredRenderMode* mode = nullptr;
		zy::Entity* scene = nullptr;
		ext::json::Value savedConfig;
		struct {
			bool deferred = settings::pipelines::deferred, vxgi = settings::pipelines::vxgi, bloom = settings::pipelines::bloom;
			bool postProcess = settings::pipelines::postProcess, fsr = settings::pipelines::fsr;
			std::uint32_t width = settings::width, height = settings::height;
		} savedSettings;

		void SetUp() override {
			test::GpuFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			savedConfig = ext::config;
			// Small arrays: lavapipe allows 128 resources per stage.
			ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 8;
			ext::config["engine"]["scenes"]["textures"]["max"]["cube"] = 2;
			ext::config["engine"]["scenes"]["vxgi"]["cascades"] = 1;
			for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(ZY_TEST_SOURCE_DIR) + "/data/shaders/display")) {
				if (!entry.is_regular_file()) continue;
				const auto relative = std::filesystem::relative(entry.path(), std::string(ZY_TEST_SOURCE_DIR) + "/data");
				std::filesystem::create_directories(std::filesystem::path(root.file(relative.string())).parent_path());
				std::filesystem::copy_file(entry.path(), root.file(relative.string()), std::filesystem::copy_options::overwrite_existing);
			}
			std::filesystem::create_directories(root.file("shaders"));
			for (const char* name : {"ids.vert.spv", "ids.frag.spv"})
				std::filesystem::copy_file(std::string(ZY_TEST_SHADER_DIR) + "/" + name, root.file(std::string("shaders/") + name),
					std::filesystem::copy_options::overwrite_existing);
		}

		void TearDown() override {
			if (scene) closeScene();
			test::GpuFixture::TearDown();
			ext::config = savedConfig;
			settings::pipelines::deferred = savedSettings.deferred;
			settings::pipelines::vxgi = savedSettings.vxgi;
			settings::pipelines::bloom = savedSettings.bloom;
			settings::pipelines::postProcess = savedSettings.postProcess;
			settings::pipelines::fsr = savedSettings.fsr;
			settings::width = savedSettings.width;
			settings::height = savedSettings.height;
			settings::validation::checkpoints = false;
			vk::states::resized = false;
			vk::states::rebuild = false;
		}

		// The renderer with the variant's settings, a scene with the deferred mode, the graphic and
		// the graph storage's six buffers; one tick initialises the mode, after which the lighting
		// and bloom blocks are written.
		void openScene(const Variant& variant) {
			settings::pipelines::deferred = true;
			settings::pipelines::vxgi = variant.vxgi;
			settings::pipelines::bloom = variant.bloom;
			settings::pipelines::postProcess = variant.postProcess;
			settings::pipelines::fsr = false;
			settings::pipelines::rt = variant.rt;
			settings::pipelines::hdr = variant.hdr;
			settings::msaa = variant.msaa;
			settings::width = size;
			settings::height = size;
			start();
			ASSERT_EQ(settings::msaa, variant.msaa) << "the device offers no such sample count";

			scene = &zy::scene::loadScene("Deferred", zy::Serializer(ext::json::Value::parse(R"({"name": "Deferred"})")));
			// The scene made the storage's buffers; these stand in for them (or for none yet).
			releaseStorageBuffers(zy::graph::targetStorage());
			if (variant.storageBuffers) fillStorage(zy::graph::targetStorage());
			mode = &scene->getComponent<vk::DeferredRenderMode>();

			auto& graphic = scene->getComponent<vk::Graphic>();
			graphic.initialize("");
			auto mesh = twoObjects();
			graphic.initializeMesh(mesh);
			graphic.descriptor.cullMode = VK_CULL_MODE_NONE;
			graphic.material.attachShader(root.file("shaders/ids.vert.spv"), VK_SHADER_STAGE_VERTEX_BIT);
			graphic.material.attachShader(root.file("shaders/ids.frag.spv"), VK_SHADER_STAGE_FRAGMENT_BIT);

			vk::tick();
			ASSERT_TRUE(mode->device) << "the frame loop did not take the scene's deferred mode up";
			auto& material = mode->getBlitter().material;
			const auto block = test::sceneBlock(1.0f, 1.0f, variant.bloom ? 0.0f : 1e9f);
			ASSERT_TRUE(material.getShader("compute", "deferred").updateUniform("UBO", block.data(), block.size()));
			if (variant.bloom) {
				// Threshold 0 and no blur: bloom adds "bright" (the whole colour) onto "color" once.
				const std::array<std::uint32_t, 4> bloom{};
				ASSERT_TRUE(material.getShader("compute", "bloom").updateUniform("UBO", bloom.data(), sizeof(bloom)));
			}
		}

		// The buffers fillStorage made, which the graph storage does not own.
		void releaseStorage() {
			vk::synchronize();
			releaseStorageBuffers(zy::graph::targetStorage());
		}

		static void releaseStorageBuffers(pod::Graph::Storage& storage) {
			for (auto* buffer : {&storage.buffers.drawCommands, &storage.buffers.instances, &storage.buffers.instanceAddresses,
					 &storage.buffers.materials, &storage.buffers.textures, &storage.buffers.lights})
				buffer->destroy(false);
		}

		void closeScene() {
			releaseStorage();
			zy::scene::destroy();
			zy::instantiator::collect();
			scene = nullptr;
			mode = nullptr;
			stop();
		}

		// Instance i draws object i with material i.
		void fillStorage(pod::Graph::Storage& storage) {
			std::vector<pod::Instance> instances(2);
			for (std::uint32_t i = 0; i < 2; ++i) {
				instances[i].materialID = i;
				for (unsigned char k = 0; k < 16; k += 5) instances[i].model[k] = instances[i].previous[k] = 1.0f;
			}
			std::vector<pod::Material> materials(2);
			for (std::size_t i = 0; i < 2; ++i) materials[i].base = {objectColours[i][0], objectColours[i][1], objectColours[i][2], 1};
			const std::array<std::uint8_t, 256> zeros{};
			const auto hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
			const auto make = [&](const void* data, std::size_t bytes) { return device.createBuffer(data, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, hostVisible); };
			auto& buffers = storage.buffers;
			buffers.drawCommands = make(zeros.data(), 32);
			buffers.instances = make(instances.data(), instances.size() * sizeof(pod::Instance));
			buffers.instanceAddresses = make(zeros.data(), 112);
			buffers.materials = make(materials.data(), materials.size() * sizeof(pod::Material));
			buffers.textures = make(zeros.data(), 32);
			buffers.lights = make(zeros.data(), 176);
		}

		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				vk::render();
				vk::tick();
			}
			vk::render();
			vk::synchronize();
		}

		static vk::RenderMode* swapchainMode() { return vk::getRenderMode("Swapchain", false); }

		// The byte a channel value reads back as: screenshots give linear values whatever the
		// swapchain's encoding, within a step or two of rounding on the way.
		static int presented(float linear) { return static_cast<int>(std::lround(std::clamp(linear, 0.0f, 1.0f) * 255.0f)); }

		// Pixels well inside each object and of the background, against the objects' colours after
		// `transfer` (bloom, tone mapping).
		void expectPresented(const std::function<float(float)>& transfer) {
			const zy::Image image = swapchainMode()->screenshot(vk::states::currentBuffer);
			if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
			ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size}));
			const auto& pixels = image.getPixels();
			const auto check = [&](std::uint32_t x, std::uint32_t y, std::array<float, 3> linear) {
				const std::size_t at = (std::size_t{y} * size + x) * 4;
				for (std::size_t c = 0; c < 3; ++c)
					EXPECT_NEAR(pixels[at + c], presented(transfer(linear[c])), 2) << "channel " << c << " at " << x << ", " << y;
				EXPECT_EQ(pixels[at + 3], 255) << "at " << x << ", " << y;
			};
			for (auto [x, y] : {std::pair{10u, 10u}, {16u, 16u}, {22u, 21u}}) check(x, y, objectColours[0]);
			for (auto [x, y] : {std::pair{42u, 10u}, {48u, 16u}, {54u, 21u}}) check(x, y, objectColours[1]);
			for (auto [x, y] : {std::pair{0u, 0u}, {32u, 16u}, {16u, 40u}, {63u, 63u}}) check(x, y, {0, 0, 0});
		}
	};

	// The same renderer with its recording spread over four workers.
	class GpuDeferredThreads : public GpuDeferred {
	protected:
		std::int32_t savedWorkers = zy::thread::workers;

		void SetUp() override {
			zy::thread::workers = 4;
			zy::thread::detail::forgetWorkerCount();
			GpuDeferred::SetUp();
		}
		void TearDown() override {
			GpuDeferred::TearDown();
			zy::thread::terminate();
			zy::thread::workers = savedWorkers;
			zy::thread::detail::forgetWorkerCount();
		}
	};

	float toneMapped(float c) {
		c = std::max(c, 0.0f);
		return std::clamp((c * (2.51f * c + 0.03f)) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f);
	}
}

TEST_F(GpuDeferred, EachObjectIsPresentedInItsOwnColour) {
	struct Case {
		Variant variant;
		std::function<float(float)> transfer;
		std::string lighting;
	};
	const auto same = [](float c) { return c; };
	// The test device has buffer addresses: the variants that read texture coordinates.
	const std::vector<Case> cases{
		{{"base"}, same, "uv.comp.spv"},
		{{"bloom", 1, true}, [](float c) { return 2 * c; }, "uv.comp.spv"},
		{{"msaa 4", 4}, same, "uv.msaa.comp.spv"},
		{{"post-processed", 1, false, true}, toneMapped, "uv.comp.spv"},
		{{"voxel light, one cascade", 1, false, false, true}, same, "uv.vxgi.comp.spv"},
		{{"no high dynamic range", 1, false, false, false, false}, same, "uv.comp.spv"},
		{{"no storage buffers yet", 1, false, false, false, true, false}, [](float) { return 0.0f; }, "uv.comp.spv"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.variant.name);
		openScene(c.variant);
		if (HasFatalFailure()) return;
		const auto& material = mode->getBlitter().material;
		EXPECT_EQ(std::filesystem::path(material.getShader("compute", "deferred").filename).filename(), c.lighting);
		EXPECT_EQ(material.hasShader("compute", "bloom"), c.variant.bloom);
		// The lighting and bloom shaders declare these storage images rgba32f.
		for (const char* name : {"color", "bright", "scratch"}) EXPECT_EQ(mode->getAttachment(name).descriptor.format, VK_FORMAT_R32G32B32A32_SFLOAT) << name;
		EXPECT_EQ(mode->getAttachment("id").descriptor.samples, c.variant.msaa);
		frames(2);
		expectPresented(c.transfer);
		// Refreshing ticks keep the lighting shader's own block and exactly the six storage aliases.
		const auto& buffers = material.getShader("compute", "deferred").buffers;
		ASSERT_EQ(buffers.size(), 7u);
		EXPECT_FALSE(buffers.front().aliased);
		EXPECT_TRUE(std::all_of(buffers.begin() + 1, buffers.end(), [](const vk::Buffer& buffer) { return buffer.aliased && buffer.buffer; }));
		closeScene();
	}
}

// A resized window, and the main view's render scale changed while frames go on, alone, together
// with a resize in one frame, and several times in a row: each change makes the attachments again
// at the window's size times the scale by the next tick, every recording then draws at the size
// they were made at, and the window shows the objects where they were. A scale that is no number
// above 0 leaves the one taken; 0 reads as 1.
TEST_F(GpuDeferred, ResizesAndRenderScalesGetAttachmentsOfTheirSize) {
	openScene({"base"});
	if (HasFatalFailure()) return;
	frames(1);
	struct Step {
		const char* name;
		std::vector<float> scales;  // each followed by a tick
		float scale;  // set last, with the resize (if any) before the next tick
		std::uint32_t windowWidth, windowHeight;
		std::uint32_t madeWidth, madeHeight;
	};
	const Step steps[] = {
		{"a resize", {}, 1, 96, 80, 96, 80},
		{"twice the size", {}, 2, 96, 80, 192, 160},
		{"a resize after it", {}, 2, 64, 64, 128, 128},
		{"half, with a resize in the same frame", {}, 0.5f, 96, 80, 48, 40},
		{"no scale: the last one stays", {}, -1, 80, 64, 40, 32},
		{"not a number: the last one stays", {}, std::nanf(""), 80, 64, 40, 32},
		{"0 reads as 1", {}, 0, 80, 64, 80, 64},
		{"several in a row", {2, 0.25f, 3}, 1.5f, 64, 64, 96, 96},
	};
	for (const auto& step : steps) {
		SCOPED_TRACE(step.name);
		for (float scale : step.scales) {
			mode->scale = scale;
			vk::render();
			vk::tick();
		}
		mode->scale = step.scale;
		if (step.windowWidth != settings::width || step.windowHeight != settings::height) {
			window->setSize({static_cast<int>(step.windowWidth), static_cast<int>(step.windowHeight)});
			settings::width = step.windowWidth;
			settings::height = step.windowHeight;
			vk::states::resized = true;
		}
		vk::render();
		vk::tick();
		frames(2);
		EXPECT_EQ(mode->getRenderTarget().pixelWidth(), step.madeWidth);
		EXPECT_EQ(mode->getRenderTarget().pixelHeight(), step.madeHeight);
		EXPECT_EQ(mode->frameWidth(), step.madeWidth);
		const zy::Image image = swapchainMode()->screenshot(vk::states::currentBuffer);
		ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{step.windowWidth, step.windowHeight}));
		const auto& pixels = image.getPixels();
		// Each object's middle and the background below them, at the same places relative to the window.
		const auto channel = [&](float x, float y, std::size_t c) {
			const auto px = static_cast<std::size_t>(x * static_cast<float>(step.windowWidth));
			const auto py = static_cast<std::size_t>(y * static_cast<float>(step.windowHeight));
			return pixels[(py * step.windowWidth + px) * 4 + c];
		};
		EXPECT_NEAR(channel(0.25f, 0.25f, 0), presented(objectColours[0][0]), 2);
		EXPECT_NEAR(channel(0.75f, 0.25f, 2), presented(objectColours[1][2]), 2);
		for (std::size_t c = 0; c < 3; ++c) {
			EXPECT_EQ(channel(0.25f, 0.75f, c), 0) << c;
			EXPECT_EQ(channel(0.75f, 0.75f, c), 0) << c;
		}
	}
}

TEST_F(GpuDeferred, RecordingFollowsTheFramesCommandSequence) {
	openScene({"bloom available", 1, true});
	if (HasFatalFailure()) return;
	settings::validation::checkpoints = true;
	const std::vector<std::string> resets(7, "setImageLayout");
	const auto sequence = [&](std::vector<std::string> head, std::vector<std::string> tail) {
		std::vector<std::string> all{"begin"};
		all.insert(all.end(), resets.begin(), resets.end());
		all.insert(all.end(), head.begin(), head.end());
		all.insert(all.end(), tail.begin(), tail.end());
		all.push_back("end");
		return all;
	};
	const std::vector<std::string> pass{"renderPass[begin]", "graphic[0]", "renderPass[end]"};
	const std::vector<std::string> lighting{"setImageLayout", "deferred", "setImageLayout"};
	const std::vector<std::string> bloom{"setImageLayout", "bloom[1]", "bloom[2]", "bloom[3]", "setImageLayout"};
	const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
		std::vector<std::string> all;
		for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
		return all;
	};

	struct Case {
		const char* name;
		bool lighting, bloom, callbacks;
		std::vector<std::string> pipelines;
		std::vector<std::string> trail;
	};
	const std::vector<Case> cases{
		{"lighting", true, false, false, {""}, sequence(pass, lighting)},
		{"lighting and bloom", true, true, false, {""}, sequence(pass, join({lighting, bloom}))},
		{"bloom alone", false, true, false, {""}, sequence(pass, bloom)},
		{"geometry alone", false, false, false, {""}, sequence(pass, {})},
		{"culling pre-pass", true, false, false, {"", "culling"}, sequence(join({{"graphic[culling]"}, pass}), lighting)},
		// Last: callbacks stay bound.
		{"callbacks", true, false, true, {""}, sequence(join({{"callback[begin]"}, pass}), join({lighting, {"callback[end]"}}))},
	};
	std::vector<std::size_t> called;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		called.clear();
		settings::pipelines::deferred = c.lighting;
		settings::pipelines::bloom = c.bloom;
		mode->metadata.pipelines.assign(c.pipelines.begin(), c.pipelines.end());
		if (c.callbacks) {
			mode->bindCallback(vk::RenderMode::CALLBACK_BEGIN, [&](VkCommandBuffer, std::size_t image) { called.push_back(image); });
			mode->bindCallback(vk::RenderMode::CALLBACK_END, [&](VkCommandBuffer, std::size_t image) { called.push_back(image); });
		}
		mode->createCommandBuffers();
		const auto& commands = mode->getCommands();
		ASSERT_EQ(commands.size(), vk::swapchain.buffers);
		for (auto commandBuffer : commands) EXPECT_EQ(test::trailNames(commandBuffer), c.trail);
		EXPECT_EQ(called.size(), c.callbacks ? 2 * commands.size() : 0u);
	}

	// Every attachment has its entry in the scene's clear values after a recording.
	const auto& values = std::as_const(*scene).getComponent<zy::Serializer>()["system"]["renderer"]["clear values"];
	ASSERT_TRUE(values.is_array());
	EXPECT_GE(values.size(), 7u);
	settings::validation::checkpoints = false;
	settings::pipelines::deferred = settings::pipelines::bloom = true;
	frames(1);
}

// A scene change runs in a frame without a renderer tick: the old scene's deferred mode is gone
// before the swapchain's recording of its blit is made again. Nothing is drawn until a tick has
// recorded the new scene, which then shows its own clear colour.
TEST_F(GpuDeferred, FramesAfterASceneChangeWaitForTheNextTick) {
	openScene({"base"});
	if (HasFatalFailure()) return;
	frames(1);
	for (const char* next : {"Deferred", "Plain"}) {
		SCOPED_TRACE(next);
		// As the engine's scene change does it: drained, unloaded, collected, loaded.
		vk::flushCommandBuffers();
		vk::synchronize(3);
		releaseStorage();
		zy::scene::unloadScene();
		zy::instantiator::collect();
		mode = nullptr;
		scene = &zy::scene::loadScene(next, zy::Serializer(ext::json::Value::parse(
			fmt::format(R"({{"name": "{}", "renderer": {{"clear values": [[0, 1, 0, 1]]}}}})", next))));
		if (std::string(next) == "Deferred") mode = &scene->getComponent<vk::DeferredRenderMode>();
		vk::render();
		for (int i = 0; i < 3; ++i) {
			vk::tick();
			vk::render();
		}
		vk::synchronize();
	}
	// The last scene has no deferred mode: the swapchain's pass clears to the scene's colour.
	const zy::Image image = swapchainMode()->screenshot(vk::states::currentBuffer);
	ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{size, size}));
	const auto& pixels = image.getPixels();
	std::size_t wrong = 0;
	for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
		if (pixels[i] != 0 || pixels[i + 1] != 255 || pixels[i + 2] != 0 || pixels[i + 3] != 255) ++wrong;
	EXPECT_EQ(wrong, 0u);
}

// Each mode's execute callbacks run once around each submission of its work, BEGIN then END,
// whether the frame loop batches the submissions or each mode submits its own. Both modes here
// submit their own work: the frame loop's batches stay empty and are not submitted at all.
TEST_F(GpuDeferred, ExecuteCallbacksRunOnceAroundEachSubmission) {
	openScene({"base"});
	if (HasFatalFailure()) return;
	const bool savedBatching = settings::experimental::batchQueueSubmissions;
	std::string calls;
	for (auto [bound, tag] : {std::pair<vk::RenderMode*, char>{mode, 'd'}, {swapchainMode(), 's'}}) {
		bound->bindCallback(vk::RenderMode::EXECUTE_BEGIN, [&calls, tag = tag](VkCommandBuffer, std::size_t) { calls += {'(', tag}; });
		bound->bindCallback(vk::RenderMode::EXECUTE_END, [&calls, tag = tag](VkCommandBuffer, std::size_t) { calls += {tag, ')'}; });
	}
	for (bool batched : {true, false}) {
		SCOPED_TRACE(batched ? "batched" : "each on its own");
		settings::experimental::batchQueueSubmissions = batched;
		calls.clear();
		frames(3);
		// Four frames drawn; the unnamed deferred mode comes before the swapchain's.
		EXPECT_EQ(calls, "(dd)(ss)(dd)(ss)(dd)(ss)(dd)(ss)");
		EXPECT_EQ(vk::device.lastFrame().submits, 2u);
	}
	settings::experimental::batchQueueSubmissions = savedBatching;
}

// Ray tracing configured on a device without it: said once the device is known, off for the run,
// and the scene is lit by the raster variant of the lighting shader.
TEST_F(GpuDeferred, RayTracingOnADeviceWithoutItFallsBackToRasterLighting) {
	test::LogCapture log;
	Variant variant{"ray tracing configured"};
	variant.rt = true;
	openScene(variant);
	if (HasFatalFailure()) return;
	EXPECT_FALSE(settings::pipelines::rt);
	EXPECT_EQ(std::filesystem::path(mode->getBlitter().material.getShader("compute", "deferred").filename).filename(), "uv.comp.spv");
	frames(2);
	expectPresented([](float c) { return c; });
	std::vector<std::string> errors;
	for (const auto& line : log.lines())
		if (line.rfind("[ERROR]", 0) == 0) errors.push_back(line);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_NE(errors[0].find("ray"), std::string::npos) << errors[0];
}

// The deferred mode's recording fills in the scene's missing clear values while the swapchain
// mode's recording, on another worker, reads them; the list is cut short again before every
// frame, so that every recording has entries to add.
TEST_F(GpuDeferredThreads, RecordingsOnWorkersShareTheScenesClearValues) {
	openScene({"base"});
	if (HasFatalFailure()) return;
	auto& renderer = scene->getComponent<zy::Serializer>()["system"]["renderer"];
	for (int frame = 0; frame < 40; ++frame) {
		renderer["clear values"] = ext::json::Value::parse("[[0, 0, 0, 1]]");
		vk::states::rebuild = true;
		vk::tick();
		vk::render();
	}
	vk::synchronize();
	EXPECT_GE(renderer["clear values"].size(), 7u);
	expectPresented([](float c) { return c; });
}
