// The deferred mode on lavapipe (under an X display), each beside a hand-written peer in the same run:
// - its recording of N graphics (one pipeline shared, as a scene's graphics of one material do)
//   into every swapchain image's command buffer, beside a recorder issuing the same barriers,
//   pass, draws and lighting dispatch from handles taken out beforehand; both report heap
//   allocations per graphic;
// - the frame of a one-object scene at 1280 x 720 through the whole renderer (tick, the deferred
//   mode's submission, the swapchain's blit and present), beside a minimal loop that records the
//   same work once into its own command buffers with the same pipelines and shaders, and only
//   acquires, submits, presents and waits.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ext/main/main.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/rendermodes/deferred.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "support/allocations.h"
#include "support/gpu.h"
#include "support/present_loop.h"
#include "support/scene_block.h"

namespace {
	namespace vk = ext::vulkan;

	// The engine's display shaders from the source tree's data root, the lighting pass sized for
	// lavapipe's 128 resources per stage, bloom and voxel light off.
	void configure() {
		// These are process-wide values, and Mode's destructor does not put them back. They have
		// to be written before the mode is registered, which is why Mode's constructor calls this
		// first.
		zy::io::root = std::string(ZY_BENCH_SOURCE_DIR) + "/data/";
		ext::config["engine"]["scenes"]["textures"]["max"]["2D"] = 8;
		ext::config["engine"]["scenes"]["textures"]["max"]["cube"] = 2;
		ext::config["engine"]["scenes"]["vxgi"]["cascades"] = 1;
		vk::settings::pipelines::deferred = true;
		vk::settings::pipelines::vxgi = false;
		vk::settings::pipelines::bloom = false;
		vk::settings::pipelines::rt = false;
		vk::settings::pipelines::postProcess = false;
	}

	// One quad in the middle of the screen, drawn with the object-id fixture shaders.
	void makeObject(vk::Graphic& graphic) {
		zy::Mesh mesh;
		// The 16-bit index type has to agree with VK_INDEX_TYPE_UINT16 in Prepared::record, which
		// binds this index buffer by hand.
		mesh.bind<pod::Vertex_3F3F3F, std::uint16_t>(true);
		const std::vector<pod::Vertex_3F3F3F> vertices{{{-0.5f, -0.5f, 0.5f}, {0, 0, 0}, {0, 0, 1}}, {{0.5f, -0.5f, 0.5f}, {0, 0, 0}, {0, 0, 1}},
			{{0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 1}}, {{-0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 1}}};
		mesh.insertVertices(vertices);
		// Two triangles share the diagonal from corner 0 to corner 2, so four vertices and six
		// indices make the quad.
		mesh.insertIndices(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3});
		mesh.updateDescriptor();
		graphic.initialize("");
		graphic.initializeMesh(mesh);
		// Without culling the quad is drawn whatever its winding order.
		graphic.descriptor.cullMode = VK_CULL_MODE_NONE;
		const std::string fixtures = std::string(ZY_BENCH_FIXTURE_DIR) + "/shaders/";
		// The data root points at the fixtures only while the two shaders are attached. It is put
		// back afterwards, because other loads resolve against the same global.
		const std::string saved = zy::io::root;
		zy::io::root = std::string(ZY_BENCH_FIXTURE_DIR) + "/";
		graphic.material.attachShader(fixtures + "ids.vert.spv", VK_SHADER_STAGE_VERTEX_BIT);
		graphic.material.attachShader(fixtures + "ids.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT);
		zy::io::root = saved;
	}

	// The unnamed deferred mode, registered for the benchmark's run and removed after it.
	struct Mode {
		// The pointer is handed to addRenderMode, and this struct never deletes it itself. Its
		// release goes through removeRenderMode in the destructor.
		vk::DeferredRenderMode* mode = new vk::DeferredRenderMode();
		Mode() {
			configure();
			vk::addRenderMode(mode, "");
			// The tick stands between registering the mode and looking up its blitter's shader,
			// which the uniform upload below needs to find in place.
			vk::tick();
			const auto block = test::sceneBlock(1.0f, 1.0f);
			mode->getBlitter().material.getShader("compute", "deferred").updateUniform("UBO", block.data(), block.size());
		}
		~Mode() {
			// Synchronizing comes before the removal, so that the mode's resources are not taken
			// away under a frame still using them.
			vk::synchronize();
			vk::removeRenderMode(mode, true);
		}
		// Finds a pipeline by the name in its descriptor, and returns the first one if no name
		// matches. The blitter must hold at least one pipeline, as begin() is dereferenced
		// unchecked. The reference points into the mode's own container, so it must not outlive
		// the mode.
		const vk::Pipeline& blitterPipeline(const std::string& name) const {
			for (const auto& [key, pipeline] : mode->getBlitter().pipelines)
				if (pipeline.descriptor.pipeline == name) return pipeline;
			return mode->getBlitter().pipelines.begin()->second;
		}
	};

	// `count` graphics sharing the first one's buffers, material and pipeline (as aliases).
	struct Graphics {
		// The owner holds the real resources and is not in the list, so a count of 100 records
		// exactly 100 aliases.
		std::unique_ptr<vk::Graphic> owner = std::make_unique<vk::Graphic>();
		std::vector<std::unique_ptr<vk::Graphic>> aliases;
		std::vector<vk::Graphic*> list;

		Graphics(vk::DeferredRenderMode& mode, std::size_t count) {
			makeObject(*owner);
			const auto bound = mode.bindGraphicDescriptor(owner->descriptor, 0);
			owner->initializePipeline(bound, true);
			// The hash of the bound descriptor is the key under which the owner's pipeline is
			// stored. Each alias files its copy under the same key.
			const auto key = bound.hash();
			for (std::size_t i = 0; i < count; ++i) {
				auto graphic = std::make_unique<vk::Graphic>();
				graphic->descriptor = owner->descriptor;
				for (const auto& buffer : owner->buffers) graphic->buffers.push_back(buffer.alias());
				graphic->device = owner->device;
				graphic->material = owner->material;
				graphic->material.aliased = true;
				// The pipeline is copied first and only the copy is marked as aliased, so the
				// owner's entry stays the one that owns the handles.
				vk::Pipeline pipeline = owner->pipelines.at(key);
				pipeline.aliased = true;
				graphic->pipelines.emplace(key, pipeline);
				// Set by hand because initialize is never called on an alias; its members are
				// filled in directly above.
				graphic->initialized = true;
				// The raw pointer stays valid after the move below and when the vector grows,
				// since only the unique_ptr moves and not the graphic.
				list.push_back(graphic.get());
				aliases.push_back(std::move(graphic));
			}
		}
		~Graphics() {
			vk::synchronize();
			// Aliases go first, while the handles they borrow still exist. Only then does the
			// owner destroy them.
			aliases.clear();
			owner->destroy();
		}
	};

	// What the peers record, taken out of the engine's objects once.
	struct Prepared {
		// Images, layouts, aspects and clears run in parallel: entry i of each describes
		// attachment i of the render target.
		std::vector<VkImage> images;
		std::vector<VkImageLayout> layouts;
		std::vector<VkImageAspectFlags> aspects;
		std::array<VkImage, 3> written{};
		VkRenderPass renderPass = VK_NULL_HANDLE;
		std::vector<VkFramebuffer> framebuffers;
		std::vector<VkClearValue> clears;
		VkExtent2D extent{};
		struct Draw {
			VkPipeline pipeline;
			VkPipelineLayout layout;
			VkDescriptorSet set;
			VkBuffer vertex, index;
			std::uint32_t indices;
		};
		std::vector<Draw> draws;
		VkPipeline lighting = VK_NULL_HANDLE;
		VkPipelineLayout lightingLayout = VK_NULL_HANDLE;
		VkDescriptorSet lightingSet = VK_NULL_HANDLE;
		std::array<std::uint32_t, 3> groups{};

		// Copies plain handles and owns none of them. A resize that recreates the target or its
		// framebuffers makes them stale, so this must be built after the last resize and while
		// mode and graphics live.
		Prepared(Mode& mode, const std::vector<vk::Graphic*>& graphics) {
			auto& target = mode.mode->getRenderTarget();
			for (const auto& attachment : target.attachments) {
				images.push_back(attachment.image);
				layouts.push_back(attachment.descriptor.layout);
				aspects.push_back((attachment.descriptor.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT
																											 : VK_IMAGE_ASPECT_COLOR_BIT);
				// An entry is pushed for every attachment, because Vulkan matches clear values to
				// attachments by index. Colours clear to zero. Depth also clears to 0, the far end
				// when depth runs reversed.
				VkClearValue clear{};
				if (attachment.descriptor.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) clear.depthStencil = {0.0f, 0};
				clears.push_back(clear);
			}
			written = {mode.mode->getAttachment("color").image, mode.mode->getAttachment("bright").image, mode.mode->getAttachment("motion").image};
			renderPass = target.renderPass;
			framebuffers.assign(target.framebuffers.begin(), target.framebuffers.end());
			extent = {target.pixelWidth(), target.pixelHeight()};
			for (const vk::Graphic* graphic : graphics) {
				const auto& pipeline = graphic->pipelines.begin()->second;
				VkBuffer index = VK_NULL_HANDLE, vertex = VK_NULL_HANDLE;
				for (const auto& buffer : graphic->buffers) {
					// The first buffer with the matching usage wins, and the null checks keep
					// later ones from replacing it. One buffer carrying both usages would serve as
					// both.
					if (!index && (buffer.usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) index = buffer.buffer;
					if (!vertex && (buffer.usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) vertex = buffer.buffer;
				}
				draws.push_back({pipeline.pipeline, pipeline.pipelineLayout, pipeline.descriptorSet, vertex, index,
					static_cast<std::uint32_t>(graphic->descriptor.inputs.index.count)});
			}
			const auto& light = mode.blitterPipeline("deferred");
			lighting = light.pipeline;
			lightingLayout = light.pipelineLayout;
			lightingSet = light.descriptorSet;
			// Rounds up to groups of 8 pixels so that a partial edge is still covered: 1280 x 720
			// gives 160 x 90 groups, and a width of 257 would give 33.
			groups = {(extent.width + 7) / 8, (extent.height + 7) / 8, 1};
		}

		static void barrier(VkCommandBuffer commandBuffer, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
			VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
			// The range covers one mip level and one layer. Both stage masks take in all commands,
			// so callers only have to supply the accesses and layouts.
			vk::texture::recordBarrier(commandBuffer, image, {aspect, 0, 1, 0, 1}, from, to, srcAccess, dstAccess, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
				VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
		}

		// The deferred mode's frame: resets, the pass with its draws, the lighting dispatch.
		void record(VkCommandBuffer commandBuffer, std::size_t image) const {
			// UNDEFINED as the old layout is valid whatever state the last frame left the image
			// in, at the price of discarding its contents.
			for (std::size_t i = 0; i < images.size(); ++i)
				barrier(commandBuffer, images[i], aspects[i], VK_IMAGE_LAYOUT_UNDEFINED, layouts[i], 0,
					aspects[i] == VK_IMAGE_ASPECT_DEPTH_BIT ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
			auto pass = vk::structure<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
			pass.renderPass = renderPass;
			// The index must be that of the swapchain image, since the framebuffers are kept in
			// that order.
			pass.framebuffer = framebuffers[image];
			pass.renderArea = {{0, 0}, extent};
			pass.clearValueCount = static_cast<std::uint32_t>(clears.size());
			pass.pClearValues = clears.data();
			vkCmdBeginRenderPass(commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
			const VkViewport viewport{0, 0, static_cast<float>(extent.width), static_cast<float>(extent.height), 0, 1};
			const VkRect2D scissor{{0, 0}, extent};
			vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
			vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
			for (std::size_t j = 0; j < draws.size(); ++j) {
				const auto& d = draws[j];
				// The second constant is the draw's position in the list, so it changes with each
				// graphic even when everything else is shared.
				const std::uint32_t indices[2] = {0, static_cast<std::uint32_t>(j)};
				vkCmdPushConstants(commandBuffer, d.layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(indices), indices);
				// Sets, pipeline and buffers are bound again for each draw although the graphics
				// may share them, so the command count grows with the number of graphics.
				vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, d.layout, 0, 1, &d.set, 0, nullptr);
				vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, d.pipeline);
				const VkDeviceSize offset = 0;
				vkCmdBindVertexBuffers(commandBuffer, 0, 1, &d.vertex, &offset);
				vkCmdBindIndexBuffer(commandBuffer, d.index, 0, VK_INDEX_TYPE_UINT16);
				vkCmdDrawIndexed(commandBuffer, d.indices, 1, 0, 0, 0);
			}
			vkCmdEndRenderPass(commandBuffer);
			// Storage writes from the compute shader need the GENERAL layout. The old layout named
			// here has to be the one the render pass leaves these images in.
			for (VkImage image : written)
				barrier(commandBuffer, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
					VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
			// Makes the pass's colour and depth writes visible to the compute shader's reads. It
			// covers all attachments, including those that get no image barrier of their own
			// above.
			auto memory = vk::structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
			memory.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
			memory.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
			vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
				VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &memory, 0, nullptr, 0, nullptr);
			vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, lightingLayout, 0, 1, &lightingSet, 0, nullptr);
			vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, lighting);
			vkCmdDispatch(commandBuffer, groups[0], groups[1], groups[2]);
			// Returns the images to a layout fit for sampling, which the blit recorded after this
			// in deferredFrameRaw depends on.
			for (VkImage image : written)
				barrier(commandBuffer, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
					VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
		}
	};

	// Command buffers of a pool of their own, one per swapchain image.
	struct Recorder {
		VkCommandPool pool = VK_NULL_HANDLE;
		std::vector<VkCommandBuffer> commandBuffers;

		Recorder() {
			auto info = vk::structure<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
			info.queueFamilyIndex = vk::device.queueFamilyIndices.graphics;
			vkCreateCommandPool(vk::device.logicalDevice, &info, nullptr, &pool);
			// One command buffer per swapchain image, so that an image index picks both the
			// command buffer and the framebuffer recorded into it.
			commandBuffers.resize(vk::swapchain.buffers);
			auto allocation = vk::structure<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
			allocation.commandPool = pool;
			allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
			allocation.commandBufferCount = static_cast<std::uint32_t>(commandBuffers.size());
			vkAllocateCommandBuffers(vk::device.logicalDevice, &allocation, commandBuffers.data());
		}
		~Recorder() {
			// A pool may not be destroyed while any of its buffers is still executing. Destroying
			// it frees the buffers too.
			vkDeviceWaitIdle(vk::device.logicalDevice);
			vkDestroyCommandPool(vk::device.logicalDevice, pool, nullptr);
		}
	};

	void reportPerGraphic(benchmark::State& state, std::uint64_t allocations) {
		const auto graphics = static_cast<double>(state.range(0));
		state.SetItemsProcessed(state.iterations() * state.range(0));
		// Averages over iterations and graphics: 3000 allocations in 10 iterations of 100 graphics
		// give 3. It is called after the loop, when the iteration count is final.
		state.counters["allocs/graphic"] = static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * graphics);
	}

	void deferredRecording(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		Mode mode;
		// Declared after the mode and therefore destroyed before it, so the graphics are gone by
		// the time the mode is removed.
		Graphics graphics(*mode.mode, static_cast<std::size_t>(state.range(0)));
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			// Takes the difference around the recording alone, so allocations made during set-up
			// are not charged to the graphics.
			const auto before = bench::allocations();
			mode.mode->createCommandBuffers(graphics.list);
			allocations += bench::allocations() - before;
		}
		reportPerGraphic(state, allocations);
	}
	BENCHMARK(deferredRecording)->Arg(100)->Arg(1000)->Arg(10000)->ArgNames({"graphics"})->Unit(benchmark::kMicrosecond);

	// The peer: the same commands into as many command buffers from prepared handles.
	void deferredRecordingRaw(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		Mode mode;
		Graphics graphics(*mode.mode, static_cast<std::size_t>(state.range(0)));
		const Prepared prepared(mode, graphics.list);
		Recorder recorder;
		const auto begin = vk::structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
		std::uint64_t allocations = 0;
		for (auto _ : state) {
			const auto before = bench::allocations();
			// Resets all command buffers at once, as the pool was not created for resetting them
			// singly. This is allowed because these buffers are never submitted.
			vkResetCommandPool(vk::device.logicalDevice, recorder.pool, 0);
			for (std::size_t i = 0; i < recorder.commandBuffers.size(); ++i) {
				vkBeginCommandBuffer(recorder.commandBuffers[i], &begin);
				prepared.record(recorder.commandBuffers[i], i);
				vkEndCommandBuffer(recorder.commandBuffers[i]);
			}
			allocations += bench::allocations() - before;
		}
		reportPerGraphic(state, allocations);
	}
	BENCHMARK(deferredRecordingRaw)->Arg(100)->Arg(1000)->Arg(10000)->ArgNames({"graphics"})->Unit(benchmark::kMicrosecond);

	// The window at 1280 x 720 for a frame benchmark, back to its size after it.
	struct LargeWindow {
		LargeWindow() { resize(1280, 720); }
		~LargeWindow() { resize(256, 256); }
		static void resize(int width, int height) {
			// Work on the old size is finished before the window changes. The settings and the
			// resized flag are then written ahead of the tick and render, so one whole frame has
			// run at the new size before the caller goes on.
			vk::synchronize();
			bench::detail::window->setSize({width, height});
			vk::settings::width = static_cast<std::uint32_t>(width);
			vk::settings::height = static_cast<std::uint32_t>(height);
			vk::states::resized = true;
			vk::tick();
			vk::render();
		}
	};

	// A current scene holding one object, for the frame loop to gather.
	struct OneObjectScene {
		zy::Entity* scene = &zy::scene::loadScene("DeferredBench", zy::Serializer(ext::json::Value{{"name", "DeferredBench"}}));
		OneObjectScene() { makeObject(scene->getComponent<vk::Graphic>()); }
		~OneObjectScene() {
			// Frames that may still use the object are finished first. Then the scene is
			// destroyed, and collect runs last on what it left.
			vk::synchronize();
			zy::scene::destroy();
			zy::instantiator::collect();
		}
	};

	void deferredFrame(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		// The order of these three matters: they are undone in reverse, so the mode is removed
		// first, then the scene destroyed, and the window shrinks last.
		LargeWindow window;
		OneObjectScene scene;
		Mode mode;
		// Three untimed frames keep first-use work out of the measurement.
		for (int warm = 0; warm < 3; ++warm) {
			vk::tick();
			vk::render();
		}
		for (auto _ : state) {
			vk::tick();
			vk::render();
		}
		vk::synchronize();
	}
	// Wall time is used because a frame spends part of its time waiting, which this thread's CPU
	// time would leave out.
	BENCHMARK(deferredFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

	// The peer: one command buffer per swapchain image recorded once with the deferred work and
	// the blit, then acquire, submit, present and wait for the frame, with nothing else.
	void deferredFrameRaw(benchmark::State& state) {
		if (!bench::renderer()) return state.SkipWithError("no X display");
		LargeWindow window;
		OneObjectScene scene;
		Mode mode;
		// One engine frame runs first so that the object has the pipeline and descriptor set that
		// Prepared copies. Prepared reads the graphic's first pipeline without checking that there
		// is one.
		vk::tick();
		vk::render();
		vk::synchronize();
		auto& graphic = scene.scene->getComponent<vk::Graphic>();
		const Prepared prepared(mode, {&graphic});
		auto* swapchainMode = static_cast<vk::BaseRenderMode*>(vk::getRenderMode("Swapchain", false));
		// The blit's pipeline belongs to the deferred mode's blitter, but it is drawn into the
		// swapchain's render target, so the two are fetched from different modes.
		const auto& blit = mode.blitterPipeline("");
		const auto& swapchainTarget = swapchainMode->getRenderTarget();

		Recorder recorder;
		const auto begin = vk::structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
		for (std::size_t i = 0; i < recorder.commandBuffers.size(); ++i) {
			const VkCommandBuffer commandBuffer = recorder.commandBuffers[i];
			vkBeginCommandBuffer(commandBuffer, &begin);
			// The deferred work comes first in the buffer, since the blit after it reads the
			// result.
			prepared.record(commandBuffer, i);
			std::array<VkClearValue, 2> clears{};
			auto pass = vk::structure<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
			pass.renderPass = swapchainTarget.renderPass;
			pass.framebuffer = swapchainTarget.framebuffers[i];
			pass.renderArea = {{0, 0}, vk::swapchain.extent};
			pass.clearValueCount = static_cast<std::uint32_t>(clears.size());
			pass.pClearValues = clears.data();
			vkCmdBeginRenderPass(commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
			const VkViewport viewport{0, 0, static_cast<float>(vk::swapchain.extent.width), static_cast<float>(vk::swapchain.extent.height), 0, 1};
			const VkRect2D scissor{{0, 0}, vk::swapchain.extent};
			vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
			vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
			vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, blit.pipelineLayout, 0, 1, &blit.descriptorSet, 0, nullptr);
			vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, blit.pipeline);
			// Three vertices are drawn with no vertex buffer bound, so the vertex shader has to
			// make the positions from the vertex index alone.
			vkCmdDraw(commandBuffer, 3, 1, 0, 0);
			vkCmdEndRenderPass(commandBuffer);
			vkEndCommandBuffer(commandBuffer);
		}

		// The acquired image index selects the buffer recorded for that image's framebuffer.
		// Nothing is recorded inside the loop.
		bench::presentLoop(state, [&](std::uint32_t image) { return std::vector<VkCommandBuffer>{recorder.commandBuffers[image]}; });
	}
	BENCHMARK(deferredFrameRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
}
