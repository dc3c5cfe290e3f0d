#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>
#include <zy/utils/thread/thread.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;

	constexpr std::uint32_t targetWidth = 64;
	constexpr std::uint32_t targetHeight = 32;

	// Pixel to clip space on the 64 x 32 target.
	pod::Vector<float, 3> clip(float x, float y) {
		return {x / (targetWidth / 2.0f) - 1.0f, y / (targetHeight / 2.0f) - 1.0f, 0.5f};
	}

	// Quads 16 pixels wide at the given left edges, rows 8..24, each its own indexed draw command;
	// red, green, red and so on.
	zy::Mesh quadsAt(const std::vector<float>& lefts, bool interleaved) {
		zy::Mesh mesh;
		mesh.bind<pod::Vertex_3F3F3F, std::uint16_t>(interleaved);
		std::vector<pod::Vertex_3F3F3F> vertices;
		std::vector<std::uint16_t> indices;
		std::vector<pod::DrawCommand> commands;
		const std::array<pod::Vector<float, 3>, 2> colors{{{1, 0, 0}, {0, 1, 0}}};
		for (std::size_t quad = 0; quad < lefts.size(); ++quad) {
			const float left = lefts[quad];
			for (auto [x, y] : std::array<std::pair<float, float>, 4>{{{left, 8}, {left + 16, 8}, {left + 16, 24}, {left, 24}}})
				vertices.push_back({clip(x, y), colors[quad % 2], {0, 0, 1}});
			// Every quad's indices start at 0 again: its command's vertex offset moves them.
			indices.insert(indices.end(), {0, 1, 2, 0, 2, 3});
			const auto q = static_cast<std::uint32_t>(quad);
			commands.push_back({6, 1, 6 * q, static_cast<std::int32_t>(4 * q), 0, 0, 0, 4});
		}
		mesh.insertVertices(vertices);
		mesh.insertIndices(indices);
		mesh.generateIndirect();
		auto& bytes = mesh.getBuffer(mesh.indirect, 0);
		const auto* raw = reinterpret_cast<const std::uint8_t*>(commands.data());
		bytes.assign(raw, raw + commands.size() * sizeof(pod::DrawCommand));
		mesh.indirect.count = commands.size();
		mesh.updateDescriptor();
		return mesh;
	}

	class GpuRenderTarget : public test::GpuFixture {
	protected:
		GpuRenderTarget() { wholeRenderer = true; }

		vk::RenderTargetRenderMode* mode = nullptr;

		void SetUp() override {
			test::GpuFixture::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			zy::scene::loadScene("Target", zy::Serializer(ext::json::Value::parse(R"({"name": "Target"})")));
			mode = new vk::RenderTargetRenderMode();
			mode->width = targetWidth;
			mode->height = targetHeight;
			// No blit: this mode's picture is read back, never shown.
			mode->metadata.json = ext::json::Value::parse(R"({"shaders": false})");
			vk::addRenderMode(mode, "RT");
		}
		void TearDown() override {
			if (mode) vk::removeRenderMode(mode, true);
			zy::scene::destroy();
			zy::instantiator::collect();
			test::GpuFixture::TearDown();
			vk::states::resized = false;
			vk::states::rebuild = false;
		}

		std::string shader(const std::string& name) {
			std::filesystem::create_directories(root.file("shaders"));
			const auto path = root.file("shaders/" + name);
			std::filesystem::copy_file(std::string(ZY_TEST_SHADER_DIR) + "/" + name, path, std::filesystem::copy_options::overwrite_existing);
			return path;
		}

		// A graphic of the scene (or of the entity), drawn by the "RT" mode.
		vk::Graphic& addQuads(bool interleaved) { return addQuads(zy::scene::getCurrentScene(), interleaved); }
		// By default quads at pixels 8..24 (red) and 40..56 (green).
		vk::Graphic& addQuads(zy::Entity& entity, bool interleaved, const std::vector<float>& lefts = {8, 40}) {
			auto& graphic = entity.getComponent<vk::Graphic>();
			graphic = vk::Graphic();
			graphic.initialize("RT");
			auto mesh = quadsAt(lefts, interleaved);
			graphic.initializeMesh(mesh);
			graphic.descriptor.cullMode = VK_CULL_MODE_NONE;
			graphic.material.attachShader(shader("quads.vert.spv"), VK_SHADER_STAGE_VERTEX_BIT);
			graphic.material.attachShader(shader("quads.frag.spv"), VK_SHADER_STAGE_FRAGMENT_BIT);
			const float tint[4] = {0, 0, 1, 0};
			graphic.material.getShader("fragment").updateUniform("Tint", tint, sizeof(tint));
			return graphic;
		}

		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				vk::tick();
				vk::render();
			}
			vk::synchronize();
		}

		struct Probe {
			std::uint32_t x, y;
			std::array<std::uint8_t, 4> rgba;
		};
		void expectPixels(const std::vector<Probe>& probes) {
			const zy::Image image = mode->screenshot(mode->getAttachmentIndex("albedo"));
			if (const char* keep = std::getenv("ZY_KEEP_SCREENSHOT")) image.save(keep);
			ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{targetWidth, targetHeight}));
			const auto& pixels = image.getPixels();
			for (const auto& probe : probes) {
				const std::size_t at = (std::size_t{probe.y} * targetWidth + probe.x) * 4;
				const std::array<std::uint8_t, 4> seen{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
				EXPECT_EQ(seen, probe.rgba) << "at " << probe.x << ", " << probe.y;
			}
		}
	};
}

TEST_F(GpuRenderTarget, DrawsAnIndexedIndirectMeshIntoAlbedo) {
	for (bool interleaved : {false, true}) {
		SCOPED_TRACE(interleaved ? "interleaved" : "one buffer per attribute");
		auto& graphic = addQuads(interleaved);
		frames(3);
		EXPECT_TRUE(graphic.initialized);
		ASSERT_EQ(graphic.pipelines.size(), 1u);
		const std::array<std::uint8_t, 4> first{255, 0, 255, 255}, second{0, 255, 255, 255}, clear{0, 0, 0, 0};
		expectPixels({{8, 8, first}, {16, 16, first}, {23, 23, first}, {40, 8, second}, {48, 16, second}, {55, 23, second},
			{7, 16, clear}, {24, 16, clear}, {32, 16, clear}, {16, 7, clear}, {16, 24, clear}, {0, 0, clear}, {63, 31, clear}, {56, 16, clear}});
		graphic.destroy();
	}
}

// Graphics made alike (one model placed many times, a region's chunks) share one pipeline while
// each binds its own descriptors: here each its own tint and its own place. The pipeline goes with
// the last graphic that used it.
TEST_F(GpuRenderTarget, AlikeGraphicsShareOnePipelineAndDrawWithTheirOwnDescriptors) {
	const std::size_t before = vk::pipelineShare::size(vk::device.pipelines);
	zy::Entity& scene = zy::scene::getCurrentScene();
	struct Placed {
		float left;
		float tint[4];
	};
	const std::array<Placed, 3> placed{{{8, {0, 0, 1, 0}}, {24, {0, 1, 0, 0}}, {40, {0, 0, 0, 0}}}};
	std::vector<vk::Graphic*> graphics;
	for (const auto& place : placed) {
		zy::Entity& entity = *zy::instantiator::instantiate("Object");
		scene.addChild(entity);
		entity.initialize();
		auto& graphic = addQuads(entity, false, {place.left});
		graphic.material.getShader("fragment").updateUniform("Tint", place.tint, sizeof(place.tint));
		graphics.push_back(&graphic);
	}
	frames(3);
	ASSERT_EQ(vk::pipelineShare::size(vk::device.pipelines), before + 1);
	for (const vk::Graphic* graphic : graphics) ASSERT_EQ(graphic->pipelines.size(), 1u);
	const vk::Pipeline& first = graphics[0]->pipelines.begin()->second;
	for (std::size_t i = 1; i < graphics.size(); ++i) {
		const vk::Pipeline& other = graphics[i]->pipelines.begin()->second;
		EXPECT_EQ(other.pipeline, first.pipeline);
		EXPECT_NE(other.descriptorSet, first.descriptorSet);
	}
	const std::array<std::uint8_t, 4> magenta{255, 0, 255, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255}, clear{0, 0, 0, 0};
	expectPixels({{16, 16, magenta}, {32, 16, yellow}, {48, 16, red}, {60, 16, clear}});

	// The first two go: the third keeps drawing with the pipeline they shared.
	for (int i = 0; i < 2; ++i) {
		vk::synchronize();
		graphics[i]->destroy();
	}
	frames(2);
	EXPECT_EQ(vk::pipelineShare::size(vk::device.pipelines), before + 1);
	expectPixels({{16, 16, clear}, {32, 16, clear}, {48, 16, red}});
	vk::synchronize();
	graphics[2]->destroy();
	EXPECT_EQ(vk::pipelineShare::size(vk::device.pipelines), before);
}

TEST_F(GpuRenderTarget, ALaterDescriptorWriteWaitsAndAsksForARecording) {
	auto& graphic = addQuads(false);
	frames(2);
	auto& pipeline = graphic.getPipeline();
	ASSERT_TRUE(pipeline.updated);
	mode->rebuild = false;

	// New contents for the tint: the buffer is made again, so the set must be written again.
	auto& tint = graphic.material.getShader("fragment").getUniformBuffer("Tint");
	const float larger[8] = {0, 0, 0, 0, 1, 1, 1, 1};
	ASSERT_TRUE(tint.update(larger, sizeof(larger)));
	graphic.updatePipelines();
	EXPECT_TRUE(mode->rebuild);
	frames(2);
	const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
	expectPixels({{16, 16, red}});
}

TEST_F(GpuRenderTarget, ARecordAfterTheMeshGrewDrawsFromItsNewBuffers) {
	auto& graphic = addQuads(true);
	frames(2);
	// A third quad between the two: every buffer is made again, larger.
	auto mesh = quadsAt({8, 40, 24}, true);
	ASSERT_TRUE(graphic.updateMesh(mesh));
	graphic.updatePipelines();
	frames(2);
	const std::array<std::uint8_t, 4> first{255, 0, 255, 255}, second{0, 255, 255, 255};
	expectPixels({{16, 16, first}, {32, 16, first}, {48, 16, second}});
}

TEST_F(GpuRenderTarget, AModeAsksItsFencesOnlyWhileASubmissionMayRun) {
	frames(1);
	mode->synchronize();
	EXPECT_FALSE(mode->hasWorkInFlight());

	// A submission of the mode that runs until the host sets an event.
	auto info = vk::structure<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
	VkEvent event = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateEvent(device.logicalDevice, &info, nullptr, &event), VK_SUCCESS);
	const VkCommandBuffer commands = device.createCommandBuffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY, vk::GRAPHICS, true);
	vkCmdWaitEvents(commands, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
	vkEndCommandBuffer(commands);
	auto submit = vk::structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
	submit.commandBufferCount = 1;
	submit.pCommandBuffers = &commands;
	const VkQueue queue = device.getQueue(vk::GRAPHICS);
	mode->beginSubmission();
	vkResetFences(device.logicalDevice, 1, &mode->fences[0]);
	{
		const auto held = device.lockQueue(queue);
		ASSERT_EQ(vkQueueSubmit(queue, 1, &submit, mode->fences[0]), VK_SUCCESS);
	}
	mode->endSubmission();

	EXPECT_TRUE(mode->hasWorkInFlight());
	EXPECT_TRUE(mode->hasWorkInFlight()) << "a look that found it running settles nothing";
	vkSetEvent(device.logicalDevice, event);
	mode->synchronize();
	EXPECT_FALSE(mode->hasWorkInFlight());
	device.freeCommandBuffers(vk::GRAPHICS, std::this_thread::get_id(), &commands, 1);
	vkDestroyEvent(device.logicalDevice, event, nullptr);
}

TEST_F(GpuRenderTarget, ABatchedFrameIsTheModesWorkInFlightUntilItFinishes) {
	ASSERT_TRUE(vk::settings::experimental::batchQueueSubmissions);
	auto& graphic = addQuads(false);
	frames(2);
	ASSERT_TRUE(graphic.getPipeline().updated);

	// The mode's recording waits for the host before it draws; its frame goes with the batch.
	auto info = vk::structure<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
	VkEvent event = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateEvent(device.logicalDevice, &info, nullptr, &event), VK_SUCCESS);
	mode->bindCallback(vk::RenderMode::CALLBACK_BEGIN, [event](VkCommandBuffer commands, std::size_t) {
		vkCmdWaitEvents(commands, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
	});
	mode->rerecord = true;
	// The swapchain mode would wait for its queue to drain, behind the held frame.
	vk::RenderMode* swapchainMode = vk::getRenderMode("Swapchain", false);
	ASSERT_TRUE(swapchainMode && swapchainMode->getType() == "Swapchain");
	swapchainMode->limiter.execute = false;
	vk::tick();
	vk::render();
	EXPECT_TRUE(mode->hasWorkInFlight());

	// A later write of the graphic's set waits for that frame; the host lets it run only after
	// the writer has started.
	std::atomic<bool> released{false};
	bool writtenAfterRelease = false;
	std::thread writer([&] {
		graphic.getPipeline().update(graphic);
		writtenAfterRelease = released.load();
	});
	released = true;
	vkSetEvent(device.logicalDevice, event);
	writer.join();
	EXPECT_TRUE(writtenAfterRelease);
	mode->synchronize();
	EXPECT_FALSE(mode->hasWorkInFlight());

	swapchainMode->limiter.execute = true;
	mode->bindCallback(vk::RenderMode::CALLBACK_BEGIN, {});
	mode->rerecord = true;
	frames(1);
	vkDestroyEvent(device.logicalDevice, event, nullptr);
}

TEST_F(GpuRenderTarget, GenericLayoutAliasesItsAttachmentsForTheBlit) {
	// The mode's own picture through the default layout: albedo and depth per subpass, named
	// after the last pair, the fragment shader's images reading them.
	auto* second = new vk::RenderTargetRenderMode();
	second->subpasses = 2;
	second->width = 16;
	second->height = 16;
	second->metadata.json =
		ext::json::Value::parse(R"({"shaders": {"vertex": "/shaders/fullscreen.vert.spv", "fragment": {"filename": "/shaders/textures.frag.spv"}}})");
	shader("fullscreen.vert.spv");
	shader("textures.frag.spv");
	vk::addRenderMode(second, "Second");
	frames(1);
	const auto& target = second->getRenderTarget();
	ASSERT_EQ(target.attachments.size(), 4u);
	EXPECT_EQ(second->getAttachmentIndex("albedo"), 2u);
	EXPECT_EQ(second->getAttachmentIndex("depth"), 3u);
	EXPECT_EQ(target.passes.size(), 2u);
	auto& fragment = second->getBlitter().material.getShader("fragment");
	ASSERT_EQ(fragment.metadata.attachments.size(), 2u);
	EXPECT_EQ(fragment.metadata.attachments[0].name, "albedo");
	EXPECT_EQ(fragment.metadata.attachments[1].name, "depth");

	// Written for this mode, the colour alias reads the attachment in its read layout.
	vk::Pipeline pipeline;
	pipeline.device = &device;
	vk::pipeline::Writes writes;
	vk::pipeline::planWrites(writes, pipeline, second->getBlitter(), second->getBlitter().descriptor, second);
	bool found = false;
	for (const auto& write : writes.writes)
		for (std::uint32_t i = 0; i < write.descriptorCount && write.pImageInfo; ++i)
			if (write.pImageInfo[i].imageView == target.attachments[2].view) {
				found = true;
				EXPECT_EQ(write.pImageInfo[i].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
			}
	EXPECT_TRUE(found);
	vk::removeRenderMode(second, true);
}

namespace {
	// The render-target mode drawing frames while worker threads make, fill and release GPU
	// resources: each worker records on its own command pool and submits under the queue locks.
	class GpuRendererLoad : public GpuRenderTarget {};
}

TEST_F(GpuRendererLoad, WorkersUploadWhileFramesRender) {
	auto& graphic = addQuads(false);
	frames(1);
	ASSERT_TRUE(graphic.initialized);

	constexpr int workers = 4;
	std::atomic<bool> done{false};
	std::atomic<int> uploads{0}, failures{0};
	std::vector<std::thread> threads;
	for (int w = 0; w < workers; ++w)
		threads.emplace_back([&, w] {
			std::vector<std::uint8_t> pixels(16 * 16 * 4, static_cast<std::uint8_t>(w * 40));
			std::vector<float> values(64, static_cast<float>(w));
			do {
				vk::Texture2D texture;
				if (!texture.fromBuffers(pixels.data(), pixels.size(), VK_FORMAT_R8G8B8A8_UNORM, 16, 16)) ++failures;
				vk::Buffer buffer;
				buffer.initialize(device, 0);
				buffer.initialize(values.data(), values.size() * sizeof(float), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
				if (!buffer.buffer) ++failures;
				values[0] += 1;
				buffer.update(values.data(), values.size() * sizeof(float));
				buffer.destroy(false);
				texture.destroy();
				++uploads;
			} while (!done.load());
		});

	// Frames go on, and now and then the graphic's set is written again as a behavior would.
	for (int frame = 0; frame < 200; ++frame) {
		vk::tick();
		vk::render();
		if (frame % 50 == 25) graphic.updatePipelines();
	}
	done = true;
	for (auto& thread : threads) thread.join();
	vk::synchronize();

	EXPECT_EQ(failures.load(), 0);
	EXPECT_GE(uploads.load(), workers);
	const std::array<std::uint8_t, 4> first{255, 0, 255, 255}, clear{0, 0, 0, 0};
	expectPixels({{16, 16, first}, {0, 0, clear}});
}

namespace {
	// The render-target mode's frames with their recording spread over four workers.
	class GpuGraphicThreads : public GpuRenderTarget {
	protected:
		std::int32_t savedWorkers = zy::thread::workers;

		void SetUp() override {
			zy::thread::workers = 4;
			zy::thread::detail::forgetWorkerCount();
			GpuRenderTarget::SetUp();
		}
		void TearDown() override {
			GpuRenderTarget::TearDown();
			zy::thread::terminate();
			zy::thread::workers = savedWorkers;
			zy::thread::detail::forgetWorkerCount();
		}
	};
}

// Two modes registered under one name draw the same graphics, with a descriptor of their own (an
// override of the front face), so each binds a pipeline the graphics lack, on its own worker, at
// the same time as the other: every graphic gets that pipeline once, beside its own.
TEST_F(GpuGraphicThreads, TwoModesBindPipelinesOfTheSameGraphicsAtOnce) {
	const auto descriptor = ext::json::Value::parse(R"({"shaders": false, "descriptor": {"front face": "ccw"}})");
	mode->metadata.json = descriptor;
	auto* twin = new vk::RenderTargetRenderMode();
	twin->width = targetWidth;
	twin->height = targetHeight;
	twin->metadata.json = descriptor;
	vk::addRenderMode(twin, "RT");
	zy::Entity& scene = zy::scene::getCurrentScene();
	std::vector<vk::Graphic*> graphics;
	for (int round = 0; round < 10; ++round) {
		for (int i = 0; i < 4; ++i) {
			zy::Entity& entity = *zy::instantiator::instantiate("Object");
			scene.addChild(entity);
			entity.initialize();
			graphics.push_back(&addQuads(entity, round % 2 == 0));
		}
		frames(1);
	}
	for (const vk::Graphic* graphic : graphics) EXPECT_EQ(graphic->pipelines.size(), 2u);
	const std::array<std::uint8_t, 4> first{255, 0, 255, 255}, clear{0, 0, 0, 0};
	expectPixels({{16, 16, first}, {0, 0, clear}});
	vk::removeRenderMode(twin, true);
}
