#include <zy/ext/vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <utility>

#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/render_size.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/io/log.h>
#include <zy/utils/thread/thread.h>

namespace {
	bool rendererUp() { return ext::vulkan::device.logicalDevice != VK_NULL_HANDLE; }

	// The batched submissions' fences, one pair per swapchain image, created signalled. Modes keep
	// the ones their work went with, so they live as long as the renderer: a swapchain made again
	// with more images adds pairs, one with fewer leaves the extra pairs unused.
	struct {
		zy::stl::vector<VkFence> graphics;
		zy::stl::vector<VkFence> compute;
	} auxFences;
	// Set by a tick that saw a resize (or a window with no area): the next render draws nothing.
	bool skip = false;
	// With the dedicated render thread, tick (on "Main") and render (on "Render") would otherwise
	// overlap: re-recording, lazy initialisation and swapchain recreation must not meet a frame's
	// submissions.
	std::mutex frameMutex;

	// Waits for every parked command buffer of the table, then frees them with their trails and
	// returns their fences.
	void completeParked(ext::vulkan::Device::Transient::Parked& parked) {
		auto& device = ext::vulkan::device;
		for (auto& [kind, threads] : parked) {
			for (auto& [thread, entry] : threads) {
				const VkQueue queue = device.getQueue(kind, thread);
				// At most 64 fences per wait.
				for (std::size_t first = 0; first < entry.fences.size(); first += 64) {
					const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(64, entry.fences.size() - first));
					const VkResult result = device.waitForFences(count, entry.fences.data() + first, ext::vulkan::settings::defaultTimeout,
						ext::vulkan::FenceWait::other);
					if (result == VK_ERROR_DEVICE_LOST)
						ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", ext::vulkan::retrieveCheckpoint(queue));
					ZY_VK_CHECK(result);
				}
				for (auto commandBuffer : entry.commandBuffers) device.releaseCheckpoints(commandBuffer);
				for (auto fence : entry.fences) device.destroyFence(fence);
				device.freeCommandBuffers(kind, thread, entry.commandBuffers.data(), static_cast<std::uint32_t>(entry.commandBuffers.size()));
			}
		}
		parked.clear();
	}

	void destroyAuxFences() {
		for (auto* list : {&auxFences.graphics, &auxFences.compute}) {
			for (auto fence : *list) vkDestroyFence(ext::vulkan::device.logicalDevice, fence, nullptr);
			list->clear();
		}
	}

	// At least one pair per swapchain image; the count may change when the swapchain is made again.
	void sizeAuxFences() {
		const std::size_t count = ext::vulkan::swapchain.buffers;
		auto info = ext::vulkan::structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
		info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
		for (auto* list : {&auxFences.graphics, &auxFences.compute})
			while (list->size() < count) {
				VkFence fence = VK_NULL_HANDLE;
				ZY_VK_CHECK(vkCreateFence(ext::vulkan::device.logicalDevice, &info, nullptr, &fence));
				list->push_back(fence);
			}
	}

	// A minimised window has no area: no swapchain can be made for it and nothing is drawn.
	bool windowHasArea() {
		if (!ext::vulkan::device.window) return false;
		const auto size = ext::vulkan::device.window->getSize();
		return size.x > 0 && size.y > 0;
	}

	bool takesPart(const ext::vulkan::RenderMode* mode) { return mode && !(mode->executed && !mode->execute); }

	// One task per mode; run on the workers (waited for) or here, in order.
	void record(const std::vector<ext::vulkan::RenderMode*>& modes, const std::function<bool(ext::vulkan::RenderMode&)>& rebinds) {
		auto tasks = zy::thread::schedule(ext::vulkan::settings::invariant::multithreadedRecording, true);
		for (auto* mode : modes) {
			const bool bind = rebinds(*mode) && ext::vulkan::settings::invariant::individualPipelines;
			tasks.queue.emplace_back([mode, bind] {
				if (bind) mode->bindPipelines();
				mode->createCommandBuffers();
			});
		}
		if (!tasks.queue.empty()) zy::thread::execute(tasks);
	}

	// A mode that submits its own work (and presents, for the swapchain mode), between its execute
	// callbacks: the mode's render() runs none of its own.
	void submitItself(ext::vulkan::RenderMode* mode) {
		using ext::vulkan::RenderMode;
		mode->runCallback(RenderMode::EXECUTE_BEGIN, VK_NULL_HANDLE, 0);
		ext::vulkan::setCurrentRenderMode(mode);
		zy::scene::render();
		mode->render();
		ext::vulkan::setCurrentRenderMode(nullptr);
		mode->runCallback(RenderMode::EXECUTE_END, VK_NULL_HANDLE, 0);
	}

	// Graphics the scene gained since the last tick get their own pipeline; modes record them anew.
	void buildNewGraphics() {
		if (zy::scene::scenes.empty()) return;
		for (zy::Entity* entity : zy::scene::getGraph(zy::scene::getCurrentScene())) {
			if (!entity || !entity->hasComponent<ext::vulkan::Graphic>()) continue;
			auto& graphic = entity->getComponent<ext::vulkan::Graphic>();
			if (graphic.initialized || !graphic.process) continue;
			graphic.initializePipeline();
			ext::vulkan::states::rebuild = true;
		}
	}

	// The ray-traced variants query rays against the scene's acceleration structures; on a device
	// without ray queries the driver cannot even load them. Decided once, as the device exists,
	// before anything picks a variant.
	void keepRayTracingWithinTheDevice() {
		namespace settings = ext::vulkan::settings;
		if (!settings::pipelines::rt || (ext::vulkan::device.rayQuery && ext::vulkan::accelerationStructure::supported(ext::vulkan::device))) return;
		ZY_LOG_ERROR("Ray tracing is configured, but this device cannot query rays (VK_KHR_ray_query and VK_KHR_acceleration_structure with their "
					 "features): ray tracing is off for this run");
		settings::pipelines::rt = false;
	}

	void renderScene(ext::vulkan::RenderMode* mode) {
		ext::vulkan::setCurrentRenderMode(mode);
		zy::scene::render();
		ext::vulkan::setCurrentRenderMode(nullptr);
	}
}

// Without a window from the host there is nothing to draw on: the renderer stays down and
// every other step finds no device and does nothing.
void ext::vulkan::initialize() {
	if (!device.window) {
		ZY_LOG_INFO("No window from the host: the renderer stays down");
		return;
	}
	device.initialize();
	renderSize::bound(device);
	keepRayTracingWithinTheDevice();
	swapchain.initialize(device);
	texture::createFallbacks(device);
	sizeAuxFences();

	const auto modes = fetchRenderModes();
	for (auto* mode : modes) mode->initialize(device);
	record(modes, [](RenderMode&) { return true; });
}

void ext::vulkan::tick() {
	if (!rendererUp()) return;
	std::lock_guard frame(frameMutex);
	// Nothing to draw into: the resize (if any) waits until the window has an area again.
	if (!windowHasArea()) {
		skip = true;
		return;
	}
	if (states::resized) {
		// Before any mode makes its images again at the new size.
		renderSize::bound(device);
		states::rebuild = true;
		skip = true;
	}
	// Only a rebuild: raising `skip` here as well would leave every frame undrawn.
	if (settings::experimental::rebuildOnTickBegin) states::rebuild = true;

	const auto modes = fetchRenderModes();
	// A render scale changed since a mode's images were made: they are made again at it, and
	// everything that reads them is recorded again. Frames drawn before this tick still draw the
	// images they were recorded with, at the size those were made at.
	for (auto* mode : modes)
		if (takesPart(mode) && mode->device && rendermode::takeScale(*mode)) states::rebuild = true;
	for (auto* mode : modes) {
		if (!takesPart(mode)) continue;
		if (!mode->device) {
			mode->initialize(device);
			states::rebuild = true;
		}
		mode->tick();
	}
	// The swapchain may have been made again with another image count.
	sizeAuxFences();
	for (auto* mode : modes)
		if (takesPart(mode)) mode->matchImageCount();
	buildNewGraphics();

	std::vector<RenderMode*> recorded;
	for (auto* mode : modes)
		if (takesPart(mode) && (states::rebuild || mode->rebuild || mode->rerecord)) recorded.push_back(mode);
	record(recorded, [](RenderMode& mode) { return states::rebuild || mode.rebuild; });

	states::rebuild = false;
	states::resized = false;
}

void ext::vulkan::render() {
	if (!rendererUp()) return;
	// What the queues were asked since the last frame, drawn or not, is this frame's count.
	struct CountsFrame {
		~CountsFrame() { device.endFrame(); }
	} counted;
	std::lock_guard frame(frameMutex);
	flushCommandBuffers();
	// A rebuild or resize no tick has seen yet (a scene change runs in a frame without a tick)
	// may already have destroyed what this frame's recordings use: nothing is drawn until a tick
	// has recorded them again.
	if (skip || states::rebuild || states::resized) {
		skip = false;
		return;
	}

	// What was released during the frame dies after the frame's submissions.
	Device::Transient released;
	{
		std::lock_guard guard(mutex);
		std::swap(released, device.transient);
	}

	std::vector<RenderMode*> active;
	for (auto* mode : fetchRenderModes())
		if (mode && mode->execute && mode->limiter.execute) active.push_back(mode);

	// Each mode's execute callbacks run once around each submission of its work.
	const auto presents = [](const RenderMode* mode) {
		const std::string name = mode->getName();
		return name.empty() || name == "Swapchain";
	};
	if (settings::experimental::batchQueueSubmissions && !auxFences.graphics.empty()) {
		const std::uint32_t image = std::min<std::uint32_t>(states::currentBuffer, static_cast<std::uint32_t>(auxFences.graphics.size() - 1));
		VkFence fences[2] = {auxFences.compute[image], auxFences.graphics[image]};
		std::vector<VkSubmitInfo> compute, graphics;
		std::vector<std::pair<RenderMode*, VkFence>> batched;
		// Each mode's command buffer between its timestamps; stays put while the batches are built.
		std::vector<std::array<VkCommandBuffer, 3>> timed(active.size());
		for (auto* mode : active) {
			if (presents(mode)) continue;
			VkSubmitInfo info = mode->queue();
			// Nothing to submit, or no fence of the mode's own for the image to follow it by.
			if (info.sType != VK_STRUCTURE_TYPE_SUBMIT_INFO || states::currentBuffer >= mode->fences.size()) continue;
			mode->runCallback(RenderMode::EXECUTE_BEGIN, VK_NULL_HANDLE, 0);
			(mode->computeSubmit ? compute : graphics).push_back(info);
			mode->executed = true;
			batched.emplace_back(mode, mode->computeSubmit ? fences[0] : fences[1]);
			renderScene(mode);
		}
		ZY_VK_CHECK(device.waitForFences(2, fences, settings::defaultTimeout, FenceWait::frame));
		// The figures of this image's last batch, before its timestamps are written again.
		{
			std::size_t next = 0;
			const auto time = [&](RenderMode* mode, VkSubmitInfo& info) {
				passTimer::collect(mode->timer, device, states::currentBuffer);
				if (info.commandBufferCount != 1) return;
				auto& around = timed[next++];
				info.commandBufferCount = passTimer::around(mode->timer, states::currentBuffer, info.pCommandBuffers[0], around.data());
				info.pCommandBuffers = around.data();
			};
			std::size_t c = 0, g = 0;
			for (const auto& [mode, fence] : batched) time(mode, mode->computeSubmit ? compute[c++] : graphics[g++]);
		}
		// The batch is each mode's own submission: until its fence signals, the mode's waits (before
		// re-recording, before a descriptor write) and its answer about work in flight see it.
		for (const auto& [mode, fence] : batched) mode->beginBatchedSubmission(states::currentBuffer, fence);
		// An empty batch is not submitted: its fence stays signalled, so the next wait on this image
		// returns. The graphics batch still goes when it would carry pending copies.
		const bool submitCompute = !compute.empty();
		const bool submitGraphics = !graphics.empty() || uploads::pending(device);
		for (const auto& [kind, batch, fence, submits] :
			{std::tuple{COMPUTE, &compute, fences[0], submitCompute}, std::tuple{GRAPHICS, &graphics, fences[1], submitGraphics}}) {
			if (!submits) continue;
			ZY_VK_CHECK(vkResetFences(device.logicalDevice, 1, &fence));
			const VkQueue queue = device.getQueue(kind);
			const VkResult result = uploads::submit(device, queue, batch->data(), static_cast<std::uint32_t>(batch->size()), fence);
			if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(queue));
			ZY_VK_CHECK(result);
		}
		for (const auto& [mode, fence] : batched) {
			mode->endSubmission();
			mode->runCallback(RenderMode::EXECUTE_END, VK_NULL_HANDLE, 0);
		}
		for (auto* mode : active) {
			if (!presents(mode)) continue;
			submitItself(mode);
		}
	} else {
		for (auto* mode : active) {
			submitItself(mode);
		}
	}

	if (settings::invariant::waitOnRenderEnd) synchronize(3);

	completeParked(released.commandBuffers);
	// Copies into them, and the frame's work, may still be running.
	uploads::retire(device, std::move(released.buffers));
	for (auto structure : released.accelerationStructures)
		if (vkDestroyAccelerationStructureKHR) vkDestroyAccelerationStructureKHR(device.logicalDevice, structure, nullptr);
}

namespace {
	// A later device starts as the first did: what the registry and the window asked of the gone
	// modes (a rebuild, a resize, a skipped frame) would cost the new device's first frame. Asked
	// as well while the renderer was down: the registry and the window ask all the same.
	void forgetFrameRequests() {
		skip = false;
		ext::vulkan::states::rebuild = false;
		ext::vulkan::states::resized = false;
		ext::vulkan::states::currentBuffer = 0;
	}
}

void ext::vulkan::destroy(bool) {
	if (!rendererUp()) {
		// A start that failed half-way still holds an instance or a surface.
		swapchain.destroy();
		device.destroy();
		forgetFrameRequests();
		return;
	}
	flushCommandBuffers();
	synchronize(3);

	// Modes never initialised hold nothing and are left where they are, to their owners.
	for (auto* mode : fetchRenderModes()) {
		if (!mode || !mode->device) continue;
		const bool registered = std::find(renderModes.begin(), renderModes.end(), mode) != renderModes.end();
		mode->destroy();
		// Scene components belong to their entities; the registry deletes only what it lists.
		if (registered) {
			std::erase(renderModes, mode);
			delete mode;
		}
	}
	renderModesMap.clear();
	registry::changed();
	registry::restoreSwapchainMode();

	// The GPU is idle: textures and samplers go now, before the device they were made on.
	gc::destroyTextures();
	texture::destroyFallbacks();
	destroyAuxFences();
	swapchain.destroy();
	swapchain = Swapchain{};
	device.destroy();
	forgetFrameRequests();
}

void ext::vulkan::flushCommandBuffers() {
	if (!rendererUp()) return;
	Device::Transient::Parked parked;
	{
		std::lock_guard guard(mutex);
		std::swap(parked, device.transient.commandBuffers);
	}
	completeParked(parked);
}

void ext::vulkan::synchronize(std::uint8_t flags) {
	if (!rendererUp()) return;
	if (flags & 1)
		for (auto* mode : renderModes)
			if (mode && mode->execute) mode->synchronize(UINT64_MAX);
	// The device idle, with the staged copies not yet submitted done as well (every queue locked
	// meanwhile, since waiting for the device touches them all).
	if (flags & 2) uploads::flush(device);
}
