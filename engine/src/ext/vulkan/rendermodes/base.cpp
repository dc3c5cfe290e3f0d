/*
 * Presents the frame: it owns the swapchain, wraps each swapchain image in a framebuffer with one
 * shared depth image, and draws the other modes' blitters into it. initialize() builds these
 * objects, createCommandBuffers() records one command buffer per image ahead of time, and render()
 * acquires an image, submits the buffer of the same index and presents the result. Buffers,
 * framebuffers, images and fences are therefore matched by swapchain image index. render() does
 * not rebuild a stale swapchain itself but sets states::resized, which tick() answers with
 * destroy() and initialize().
 */
#include <zy/ext/vulkan/rendermodes/base.h>

#include <array>
#include <utility>

#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/recording.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>

namespace {
	// Element 0 of the current scene's "clear values"; transparent black when it has none.
	VkClearColorValue sceneClearColor() {
		// Zeroed up front, so each early return below yields transparent black.
		VkClearColorValue color{};
		if (zy::scene::scenes.empty()) return color;
		// The deferred mode's sceneClearValue() grows this same list under this lock; holding it
		// until the return keeps the references below from being moved by that growth.
		const auto held = ext::vulkan::rendermode::lockClearValues();
		// Read through const, so that looking up a missing key does not add it to the scene's
		// document.
		const auto& document = std::as_const(zy::scene::getCurrentScene()).getComponent<zy::Serializer>();
		// A document that is no object stands in for its own "system" and is then turned away by
		// the is_object() test below.
		const ext::json::Value& system = document.is_object() ? document["system"] : document;
		if (!system.is_object() || !system["renderer"].is_object()) return color;
		const auto& values = system["renderer"]["clear values"];
		if (!values.is_array() || !values[0].is_array()) return color;
		// A channel that is no number keeps its zero: [0.2, null, 0.4, 1] gives (0.2, 0, 0.4, 1).
		for (std::size_t channel = 0; channel < 4; ++channel)
			if (values[0][channel].is_number()) color.float32[channel] = values[0][channel].as<float>();
		return color;
	}

	void markSwapchainCommand(ext::vulkan::Device& device, VkCommandBuffer commandBuffer, pod::Checkpoint::Type type, const std::string& name,
		int line) {
		// The place reads as file:function@line, with the function name fixed, so marks made from
		// another function would be reported under createCommandBuffers.
		device.markCommandBuffer(commandBuffer, type, name, fmt::format("{}:{}@{}", "engine/src/ext/vulkan/rendermodes/base", "createCommandBuffers", line));
	}
// A macro so that __LINE__ is the line of the mark itself. It expects `device` and `commandBuffer`
// in the scope where it is used.
#define ZY_SWAPCHAIN_MARK(type, name) markSwapchainCommand(*device, commandBuffer, pod::Checkpoint::type, name, __LINE__)
}

ext::vulkan::GraphicDescriptor ext::vulkan::BaseRenderMode::bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass) {
	// Only blits land here: nothing is depth-tested.
	GraphicDescriptor bound = RenderMode::bindGraphicDescriptor(descriptor, subpass);
	// Set after the base has bound the descriptor, so that these win over whatever the descriptor
	// asked for.
	bound.depth.test = false;
	bound.depth.write = false;
	return bound;
}

// Runs at start and again from tick() after destroy(). The steps depend on each other: images
// before views, views and render pass before framebuffers.
void ext::vulkan::BaseRenderMode::initialize(Device& device) {
	metadata.name = "Swapchain";
	// The swapchain first: its image count sizes the base's per-image fences.
	swapchain.initialize(device);
	// Without a surface the mode stays down (no device): nothing is drawn or presented until the
	// window's end is heard and the run closes.
	if (swapchain.lost) return;
	// The size comes from the swapchain and not the window, because framebuffers may not exceed
	// the images they are made of.
	width = swapchain.extent.width;
	height = swapchain.extent.height;
	RenderMode::initialize(device);

	std::uint32_t count = swapchain.buffers;
	images.assign(count, VK_NULL_HANDLE);
	// `count` goes in as the room in `images` and comes back as the number of handles written; the
	// swapchain's count and the list are then cut to it.
	ZY_VK_CHECK(vkGetSwapchainImagesKHR(device.logicalDevice, swapchain.swapchain, &count, images.data()));
	swapchain.buffers = count;
	images.resize(count);

	auto& attachments = renderTarget.attachments;
	attachments.clear();
	metadata.attachments.clear();
	for (std::uint32_t i = 0; i < count; ++i) {
		RenderTarget::Attachment attachment;
		attachment.descriptor.format = settings::formats::color;
		// Every frame's pass clears the image, so its old contents never matter.
		attachment.descriptor.layout = VK_IMAGE_LAYOUT_UNDEFINED;
		attachment.descriptor.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
		attachment.descriptor.mips = 1;
		// The swapchain owns these images. The flag makes destroy() drop the view only and leave
		// the image alone.
		attachment.descriptor.aliased = true;
		attachment.image = images[i];
		attachment.view = rendertarget::createView(device, images[i], VK_IMAGE_VIEW_TYPE_2D, settings::formats::color, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1);
		attachments.push_back(std::move(attachment));
		metadata.attachments["color[" + std::to_string(i) + "]"] = static_cast<std::uint8_t>(i);
	}

	// Pushed after the colour attachments, which lets the framebuffer loop find it with
	// attachments.back().
	RenderTarget::Attachment depth;
	depth.descriptor.format = settings::formats::depth;
	depth.descriptor.layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
	depth.descriptor.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
	depth.descriptor.mips = 1;
	texture::createImage(texture::imageInfo(VK_IMAGE_TYPE_2D, settings::formats::depth, {width, height, 1}, 1, 1, depth.descriptor.usage,
		VK_IMAGE_TILING_OPTIMAL), MemoryUsage::GPU_ONLY, depth.image, depth.allocation, depth.allocationInfo);
	depth.deviceMemory = depth.allocationInfo.deviceMemory;
	depth.view = rendertarget::createView(device, depth.image, VK_IMAGE_VIEW_TYPE_2D, settings::formats::depth, VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1);
	// The index just past the colour images: with three of them they hold 0 to 2 and depth is 3.
	metadata.attachments["depth"] = static_cast<std::uint8_t>(attachments.size());
	attachments.push_back(std::move(depth));

	{
		auto commandBuffer = device.fetchCommandBuffer(GRAPHICS, settings::defaultCommandBufferImmediate);
		auto& attachment = attachments.back();
		// Puts the new depth image into the layout its descriptor already claims. Starting from
		// UNDEFINED is enough, since a new image has no contents to keep.
		texture::recordBarrier(commandBuffer.handle, attachment.image, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
			VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
			VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
		device.flushCommandBuffer(commandBuffer);
	}

	// destroy() resets the handle to null, so a rebuild after a resize makes the pass again.
	if (!renderTarget.renderPass) {
		std::array<VkAttachmentDescription, 2> descriptions{};
		descriptions[0].format = settings::formats::color;
		descriptions[0].samples = VK_SAMPLE_COUNT_1_BIT;
		descriptions[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
		descriptions[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		descriptions[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
		descriptions[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
		descriptions[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		descriptions[0].finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
		// Depth takes over the clear on load, the single sample and the undefined initial layout;
		// only the fields set below differ. Its contents are not stored, as nothing needs them
		// after the pass.
		descriptions[1] = descriptions[0];
		descriptions[1].format = settings::formats::depth;
		descriptions[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
		descriptions[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

		// The numbers index `descriptions`: 0 is colour, 1 is depth. The framebuffer views and the
		// clear values must keep the same order.
		const VkAttachmentReference colorReference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
		const VkAttachmentReference depthReference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
		VkSubpassDescription subpass{};
		subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
		subpass.colorAttachmentCount = 1;
		subpass.pColorAttachments = &colorReference;
		subpass.pDepthStencilAttachment = &depthReference;

		const VkAccessFlags colorAccess = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		const VkPipelineStageFlags depthStages = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
		const VkAccessFlags depthAccess = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
		// One depth image serves every swapchain image: a frame's clear of it must wait for the
		// depth tests of the frame submitted before it.
		const std::array<VkSubpassDependency, 3> dependencies{{
			{VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_MEMORY_READ_BIT,
				colorAccess, VK_DEPENDENCY_BY_REGION_BIT},
			{0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, colorAccess,
				VK_ACCESS_MEMORY_READ_BIT, VK_DEPENDENCY_BY_REGION_BIT},
			{VK_SUBPASS_EXTERNAL, 0, depthStages, depthStages, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, depthAccess, 0},
		}};
		auto info = structure<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
		info.attachmentCount = static_cast<std::uint32_t>(descriptions.size());
		info.pAttachments = descriptions.data();
		info.subpassCount = 1;
		info.pSubpasses = &subpass;
		info.dependencyCount = static_cast<std::uint32_t>(dependencies.size());
		info.pDependencies = dependencies.data();
		ZY_VK_CHECK(vkCreateRenderPass(device.logicalDevice, &info, nullptr, &renderTarget.renderPass));
	}

	renderTarget.framebuffers.assign(count, VK_NULL_HANDLE);
	for (std::uint32_t i = 0; i < count; ++i) {
		// Each framebuffer pairs its own colour view with the one shared depth view.
		const std::array<VkImageView, 2> views{attachments[i].view, attachments.back().view};
		auto info = structure<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
		info.renderPass = renderTarget.renderPass;
		info.attachmentCount = static_cast<std::uint32_t>(views.size());
		info.pAttachments = views.data();
		info.width = width;
		info.height = height;
		info.layers = 1;
		ZY_VK_CHECK(vkCreateFramebuffer(device.logicalDevice, &info, nullptr, &renderTarget.framebuffers[i]));
	}

	// One semaphore serves every image, because render() waits for a frame to finish before the
	// next acquisition.
	const auto semaphoreInfo = structure<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
	ZY_VK_CHECK(vkCreateSemaphore(device.logicalDevice, &semaphoreInfo, nullptr, &swapchain.acquireSemaphore));
}

// Records a buffer for every swapchain image, to be submitted again each time that image comes up.
// The graphics passed in are ignored: the only draws are the blitters of the "Deferred" and
// "RenderTarget" modes.
void ext::vulkan::BaseRenderMode::createCommandBuffers(const std::vector<Graphic*>&) {
	if (!device || renderTarget.framebuffers.empty()) return;
	// The framebuffers' own size: the window may already be larger or smaller than them.
	const std::uint32_t w = width, h = height;
	const auto sources = getRenderModes(std::vector<std::string>{"Deferred", "RenderTarget"}, false);

	std::array<VkClearValue, 2> clearValues{};
	clearValues[0].color = sceneClearColor();
	// The clear value is the far plane: 0 when the projection is reversed, 1 otherwise.
	clearValues[1].depthStencil = {zy::matrix::reverseInfiniteProjection ? 0.0f : 1.0f, 0};

	const bool sharedFamily = device->queueFamilyIndices.graphics == device->queueFamilyIndices.present;
	auto& buffers = getCommands(std::this_thread::get_id());
	// Stops at the shorter of the two lists, so a buffer without a framebuffer is left unrecorded.
	for (std::size_t i = 0; i < buffers.size() && i < renderTarget.framebuffers.size(); ++i) {
		const VkCommandBuffer commandBuffer = buffers[i];
		rendermode::beginRecording(*device, commandBuffer);
		ZY_SWAPCHAIN_MARK(BEGIN, "begin");

		auto& attachment = renderTarget.attachments[i];
		auto barrier = structure<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
		// Whatever the image held is cleared by the pass, and an image that was never acquired
		// yet has no layout: the old contents are not kept.
		barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
		barrier.srcAccessMask = 0;
		barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		// Both indices are equal in either case, so this barrier changes the layout and never the
		// owning queue family.
		barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = sharedFamily ? device->queueFamilyIndices.graphics : VK_QUEUE_FAMILY_IGNORED;
		barrier.image = images[i];
		barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		ZY_SWAPCHAIN_MARK(GENERIC, "setImageLayout");
		// The source stage is the one at which render()'s submission waits for the acquire
		// semaphore, so the layout change cannot start before the image is available.
		vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0,
			nullptr, 1, &barrier);

		// Called while recording, outside the render pass: what it records is replayed with the
		// buffer, but its own code does not run per frame.
		if (hasCallback(CALLBACK_BEGIN)) {
			ZY_SWAPCHAIN_MARK(GENERIC, "callback[begin]");
			runCallback(CALLBACK_BEGIN, commandBuffer, i);
		}

		ZY_SWAPCHAIN_MARK(BEGIN, "renderPass[begin]");
		rendermode::beginRenderPass(commandBuffer, renderTarget.renderPass, renderTarget.framebuffers[i], w, h, clearValues.data(),
			static_cast<std::uint32_t>(clearValues.size()));

		for (std::uint8_t view = 0; view < views; ++view) {
			for (RenderMode* source : sources) {
				const Graphic& blitter = source->getBlitter();
				// A blitter must be ready, switched on and aimed at this mode's only subpass. The
				// deferred mode's qualifies by naming "Swapchain" and subpass 0.
				if (!blitter.initialized || !blitter.process || blitter.descriptor.subpass != 0 || blitter.descriptor.renderMode != getName()) continue;
				ZY_SWAPCHAIN_MARK(GENERIC, fmt::format("blitter[{}: {}]", source->getName(), source->getType()));
				// Passes a copy of the blitter's own descriptor, without going through
				// bindGraphicDescriptor().
				blitter.record(commandBuffer, GraphicDescriptor(blitter.descriptor), 0, 0);
			}
		}

		ZY_SWAPCHAIN_MARK(END, "renderPass[end]");
		vkCmdEndRenderPass(commandBuffer);
		// The pass leaves the image ready to present.
		attachment.descriptor.layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;

		if (hasCallback(CALLBACK_END)) {
			ZY_SWAPCHAIN_MARK(GENERIC, "callback[end]");
			runCallback(CALLBACK_END, commandBuffer, i);
		}
		// With a single family there is no ownership to pass on. Otherwise the barrier names both
		// families and keeps the layout the render pass ended in.
		if (!sharedFamily) {
			auto handOver = structure<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
			handOver.oldLayout = handOver.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
			handOver.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
			handOver.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
			handOver.srcQueueFamilyIndex = device->queueFamilyIndices.graphics;
			handOver.dstQueueFamilyIndex = device->queueFamilyIndices.present;
			handOver.image = images[i];
			handOver.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			ZY_SWAPCHAIN_MARK(GENERIC, "setImageLayout");
			vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
				nullptr, 1, &handOver);
		}
		ZY_SWAPCHAIN_MARK(END, "end");
		ZY_VK_CHECK(vkEndCommandBuffer(commandBuffer));
	}
}

void ext::vulkan::BaseRenderMode::tick() {
	RenderMode::tick();
	if (states::resized && device) {
		// Taken before destroy(), so that initialize() does not depend on what destroy() leaves in
		// `device`.
		Device& on = *device;
		destroy();
		initialize(on);
	}
}

// Runs one frame from acquisition to completion. The early returns all come before the fence is
// reset, so a skipped frame leaves no fence that nothing will signal.
void ext::vulkan::BaseRenderMode::render() {
	if (!device) return;
	auto& buffers = getCommands(recordingThread);
	// Nothing recorded yet: no image is taken that could not be presented.
	if (buffers.empty()) return;
	std::uint32_t index = 0;
	VkResult result = swapchain.acquireNextImage(&index, swapchain.acquireSemaphore);
	// The window changed before the tick saw it: no image this frame, the swapchain is made
	// again at the next tick.
	if (result == VK_ERROR_OUT_OF_DATE_KHR) {
		states::resized = true;
		return;
	}
	// The window was destroyed since the tick looked at it: nothing more is drawn into it, and
	// its own events close the run.
	if (result == VK_ERROR_SURFACE_LOST_KHR) return;
	// A suboptimal image can still be drawn and presented, so the frame goes on.
	if (result != VK_SUBOPTIMAL_KHR) ZY_VK_CHECK(result);
	if (index >= buffers.size() || index >= fences.size()) {
		ZY_LOG_ERROR("Swapchain image {} has no command buffer ({} recorded)", index, buffers.size());
		stop();
	}
	// DeferredRenderMode::queue() picks its command buffer by this same index.
	states::currentBuffer = index;

	// The last submission for this image must be over before its timings are collected and its
	// command buffer is submitted again.
	ZY_VK_CHECK(device->waitForFences(1, &fences[index], settings::defaultTimeout, FenceWait::frame));
	passTimer::collect(timer, *device, index);
	beginSubmission();
	// Reset only now, after the wait and shortly before the submission that signals it: a wait on
	// a reset fence with no submission behind it would run into the timeout.
	ZY_VK_CHECK(vkResetFences(device->logicalDevice, 1, &fences[index]));
	VkCommandBuffer timed[3];
	const std::uint32_t timedCount = passTimer::around(timer, index, buffers[index], timed);

	// Only colour output is held back until the image is available; earlier stages may start
	// sooner.
	const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
	auto submit = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
	submit.waitSemaphoreCount = 1;
	submit.pWaitSemaphores = &swapchain.acquireSemaphore;
	submit.pWaitDstStageMask = &waitStage;
	submit.commandBufferCount = timedCount;
	submit.pCommandBuffers = timed;
	submit.signalSemaphoreCount = 1;
	// Ties the presentation to the drawing: queuePresent() is given this same semaphore.
	submit.pSignalSemaphores = &semaphore;
	const VkQueue graphics = device->getQueue(GRAPHICS);
	result = uploads::submit(*device, graphics, &submit, 1, fences[index]);
	endSubmission();
	// Logged before the check below acts on the same result.
	if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(graphics));
	ZY_VK_CHECK(result);
	// The work is already submitted here, so the callback gets a null command buffer and cannot
	// record into the frame.
	if (hasCallback(EXECUTE_PRESENT)) runCallback(EXECUTE_PRESENT, VK_NULL_HANDLE, index);

	const VkQueue present = device->getQueue(PRESENT);
	result = swapchain.queuePresent(present, index, semaphore);
	// Neither result ends the frame early: the fence is still waited for, and the rebuild is left
	// to tick(). A lost surface passes without a check, as it does at acquisition.
	if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
		states::resized = true;
	} else if (result != VK_ERROR_SURFACE_LOST_KHR) {
		if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(present));
		ZY_VK_CHECK(result);
	}
	// The frame is over when its last submission is: everything between frames (entities and
	// their GPU objects destroyed, the next acquisition of the one acquisition semaphore) relies
	// on it. The frame's own fence says so without idling the presentation queue.
	result = device->waitForFences(1, &fences[index], settings::defaultTimeout, FenceWait::frame);
	if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(graphics));
	ZY_VK_CHECK(result);
	// Reached only by a frame that was submitted and waited for; the early returns leave the flag
	// as it was.
	executed = true;
}

// Views and framebuffers go before RenderMode::destroy(), while `device` and the swapchain's
// images are still in place.
void ext::vulkan::BaseRenderMode::destroy() {
	if (device) {
		// Idle before the views and framebuffers go.
		synchronize(UINT64_MAX);
		const VkDevice logical = device->logicalDevice;
		if (renderTarget.renderPass) vkDestroyRenderPass(logical, renderTarget.renderPass, nullptr);
		renderTarget.renderPass = VK_NULL_HANDLE;
		// Null entries, as a partly finished initialize() would leave, are ignored by Vulkan.
		for (auto framebuffer : renderTarget.framebuffers) vkDestroyFramebuffer(logical, framebuffer, nullptr);
		renderTarget.framebuffers.clear();
		for (auto& attachment : renderTarget.attachments) {
			if (attachment.view) vkDestroyImageView(logical, attachment.view, nullptr);
			// In effect this frees the depth image alone, the one attachment not marked as
			// aliased.
			if (!attachment.descriptor.aliased && attachment.image) memory::destroyImage(allocator, attachment.image, attachment.allocation);
		}
		renderTarget.attachments.clear();
		metadata.attachments.clear();
		images.clear();
	}
	RenderMode::destroy();
	if (device && swapchain.acquireSemaphore) vkDestroySemaphore(device->logicalDevice, swapchain.acquireSemaphore, nullptr);
	swapchain.acquireSemaphore = VK_NULL_HANDLE;
}
