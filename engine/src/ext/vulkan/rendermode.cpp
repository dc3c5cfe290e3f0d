/*
 * Implements the shared base of the render modes: their fences, semaphore, camera buffer and
 * per-thread command buffers, and when recorded work may be replaced. createCommandBuffers gathers
 * the scene's graphics, waits for earlier submissions, lets a subclass record and notes the
 * recording thread, whose buffers queue() later offers for submission. tick drops recorded buffers
 * after a resize or rebuild and advances the limiter that gates queue(). Waits cover the mode's
 * own fences and those of batches that took its work; submission counters let hasWorkInFlight
 * often answer without asking the device. Construction, destruction and renaming tell the
 * registry, whose cached frame order depends on them.
 */
#include <zy/ext/vulkan/rendermode.h>

#include <algorithm>
#include <array>
#include <utility>

#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/recording.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/time/frame_clock.h>

namespace {
	// What the index look-ups return for an unknown name: all bits set, so it cannot be mistaken
	// for index 0, which is a valid one.
	constexpr std::uint64_t noIndex = ~std::uint64_t{0};
	// Six eyes of a view and a projection matrix, 16 floats each; the scene graph fills it.
	constexpr VkDeviceSize cameraBufferSize = 768;

	// Starts at 1 because tryGuardMutex's per-thread note uses 0 for "no mode yet".
	std::atomic<std::uint64_t> nextModeSerial{1};
}

// Relaxed is enough for the serial: it only has to be unique and orders no other memory. Unlike an
// address, it is not reused when a later mode is allocated where a dead one was.
ext::vulkan::RenderMode::RenderMode() : serial(nextModeSerial.fetch_add(1, std::memory_order_relaxed)) {
	registry::modesMadeOrGone();
}

ext::vulkan::RenderMode::~RenderMode() {
	// The base's own release, never an override's: the subclass part is already gone.
	RenderMode::destroy();
	// Moves both registry counters, so a cached frame order that may still list this mode is
	// remade at the next look-up instead of handing it out.
	registry::modesMadeOrGone();
}

// Renaming has to pass through here: the registry groups modes by name, and its cached order
// compares names again only after changed() has moved the epoch.
ext::vulkan::RenderMode::Name& ext::vulkan::RenderMode::Name::operator=(std::string name) {
	value = std::move(name);
	registry::changed();
	return *this;
}

// The device is stored first because createFences reads it from the member. The fences need
// swapchain.buffers to be set already.
void ext::vulkan::RenderMode::initialize(Device& device) {
	this->device = &device;
	Buffers::initialize(device);
	if (scale == 0) scale = 1.0f;
	// A width or height of 0 means "not asked for" and leaves the target's own value. A scale of 0
	// has just become 1, while a negative or NaN scale leaves the target's scale as it is.
	if (width) renderTarget.width = width;
	if (height) renderTarget.height = height;
	if (scale > 0) renderTarget.scale = scale;

	createFences();
	const auto semaphoreInfo = structure<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
	ZY_VK_CHECK(vkCreateSemaphore(device.logicalDevice, &semaphoreInfo, nullptr, &semaphore));

	// A mode always builds at least its default pipeline.
	if (std::find(metadata.pipelines.begin(), metadata.pipelines.end(), metadata.pipeline) == metadata.pipelines.end())
		metadata.pipelines.push_back(metadata.pipeline);
	// A camera buffer that is already registered under this name is kept, so a second one is not
	// made beside it.
	if (!hasBuffer("camera"))
		metadata.buffers["camera"] = static_cast<std::uint8_t>(initializeBuffer(nullptr, cameraBufferSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT));
}

void ext::vulkan::RenderMode::createFences() {
	fences.assign(swapchain.buffers, VK_NULL_HANDLE);
	auto info = structure<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
	// Created signalled, so a wait before the first submission returns at once instead of blocking
	// on a fence that nothing will signal.
	info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
	for (auto& fence : fences) ZY_VK_CHECK(vkCreateFence(device->logicalDevice, &info, nullptr, &fence));
	// A new vector is built because atomics can be neither copied nor moved. Its slots start null,
	// and waitForAllFences passes over null slots.
	batchFences = zy::stl::vector<std::atomic<VkFence>>(fences.size());
	passTimer::prepare(timer, *device, fences.size());
}

// Follows a change in the number of swapchain images, for example from 2 to 3. Submissions are
// waited for and command buffers freed before the old fences go, since a fence may not be
// destroyed while a submission uses it; getCommands then allocates 3 buffers on demand.
void ext::vulkan::RenderMode::matchImageCount() {
	if (!device || fences.size() == swapchain.buffers) return;
	synchronize(UINT64_MAX);
	cleanupAllCommands();
	for (auto fence : fences) vkDestroyFence(device->logicalDevice, fence, nullptr);
	createFences();
}

ext::vulkan::GraphicDescriptor ext::vulkan::RenderMode::bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass) {
	GraphicDescriptor bound;
	rendermode::bindDescriptor(*this, bound, descriptor, subpass);
	return bound;
}

// Besides collecting the initialised, processed graphics of the current scene, this sets execute
// and waits for submitted work, so the caller may record over the mode's buffers afterwards. With
// no scene loaded the list is empty, but the wait still happens.
std::vector<ext::vulkan::Graphic*> ext::vulkan::RenderMode::gatherGraphics() {
	execute = true;
	std::vector<Graphic*> graphics;
	if (!zy::scene::scenes.empty()) {
		for (zy::Entity* entity : zy::scene::getGraph(zy::scene::getCurrentScene())) {
			if (!entity || !entity->hasComponent<Graphic>()) continue;
			auto& graphic = entity->getComponent<Graphic>();
			if (graphic.initialized && graphic.process) graphics.push_back(&graphic);
		}
	}
	synchronize(UINT64_MAX);
	return graphics;
}

void ext::vulkan::RenderMode::createCommandBuffers() {
	const auto graphics = gatherGraphics();
	if (records()) createCommandBuffers(graphics);
	// queue() looks up the buffers by this thread, since it may be called from another one.
	recordingThread = std::this_thread::get_id();
	rebuild = false;
	rerecord = false;
}

void ext::vulkan::RenderMode::createCommandBuffers(const std::vector<Graphic*>&) {}

void ext::vulkan::RenderMode::bindPipelines() { bindPipelines(gatherGraphics()); }

void ext::vulkan::RenderMode::bindPipelines(const std::vector<Graphic*>& graphics) {
	// Each graphic gets a pipeline for every auto-built subpass and pipeline name its material
	// has shaders for.
	for (Graphic* graphic : graphics)
		for (std::size_t pass = 0; pass < renderTarget.passes.size(); ++pass) {
			if (!renderTarget.passes[pass].autoBuildPipeline) continue;
			for (const auto& name : metadata.pipelines) {
				// Bound afresh for each name, because the binding depends on the subpass and the
				// name is then written over the bound copy. The graphic's own descriptor stays
				// untouched.
				GraphicDescriptor descriptor = bindGraphicDescriptor(graphic->descriptor, pass);
				descriptor.pipeline = name;
				if (descriptor.invalid) continue;
				const auto& shaders = graphic->material.shaders;
				// Made when absent, and once: another mode drawing the same graphic may be binding it
				// on another worker.
				if (std::any_of(shaders.begin(), shaders.end(), [&](const Shader& shader) { return shader.metadata.pipeline == name; }))
					graphic->getPipeline(descriptor);
			}
		}
}

// Lets work through once the accumulated time exceeds the period. With a period of 0.5 and a delta
// of 0.2 the timer goes 0.2, 0.4, 0.6 over three held-back ticks; the fourth sees 0.6 > 0.5,
// resets it and executes. The executing tick adds no delta. A period of 0 or less changes neither
// timer nor execute.
void ext::vulkan::rendermode::advanceLimiter(float period, float& timer, bool& execute, float delta) {
	if (period <= 0) return;
	if (timer > period) {
		timer = 0;
		execute = true;
	} else {
		execute = false;
		timer += delta;
	}
}

// Reports a changed scale once: the new value is stored in the target, so the next call finds them
// equal and returns false. A scale of 0 counts as 1, as in initialize.
bool ext::vulkan::rendermode::takeScale(RenderMode& mode) {
	const float asked = mode.scale == 0 ? 1.0f : mode.scale;
	auto& target = mode.getRenderTarget();
	// Not `asked <= 0`: NaN is no scale either.
	if (!(asked > 0) || asked == target.scale) return false;
	target.scale = asked;
	mode.resized = true;
	return true;
}

void ext::vulkan::RenderMode::tick() {
	// The old buffers go before the new frame is recorded; cleanupAllCommands does its own waiting
	// before freeing them.
	if (states::resized || states::rebuild || rebuild) cleanupAllCommands();
	synchronize(UINT64_MAX);
	rendermode::advanceLimiter(limiter.period, limiter.timer, limiter.execute, zy::time::delta.load());
}

void ext::vulkan::RenderMode::render() { synchronize(UINT64_MAX); }

// The wait comes first because submitted work may still use the target, the command buffers and
// the semaphore. Handles and lists are emptied at the end, so when the destructor runs this again
// there are no fences to wait for and no semaphore to destroy.
void ext::vulkan::RenderMode::destroy() {
	synchronize(UINT64_MAX);
	renderTarget.destroy();
	if (device) {
		commands.forEach([&](std::thread::id thread, zy::stl::vector<VkCommandBuffer>& buffers) { freeCommands(thread, buffers); });
		if (semaphore) vkDestroySemaphore(device->logicalDevice, semaphore, nullptr);
		for (auto fence : fences) vkDestroyFence(device->logicalDevice, fence, nullptr);
		passTimer::destroy(timer, *device);
	}
	semaphore = VK_NULL_HANDLE;
	fences.clear();
	batchFences.clear();
	blitter.destroy();
	Buffers::destroy(settings::defaultDeferBufferDestroy);
	metadata.buffers.clear();
}

// Notes the fence of a batch that carries this mode's work for the given image, so later waits
// include it. An image beyond the slots stores no fence but is still counted as a submission.
void ext::vulkan::RenderMode::beginBatchedSubmission(std::size_t image, VkFence fence) {
	// Stored before the count moves: a thread that sees the new count also sees the fence.
	if (image < batchFences.size()) batchFences[image].store(fence, std::memory_order_relaxed);
	beginSubmission();
}

// Waits for every fence that can cover this mode's work and, on success, may mark the submissions
// settled. If 5 were begun and 5 made before the wait, and still 5 begun after it, 5 is stored; a
// sixth begun meanwhile leaves the old mark. Callers check first that there is a device and at
// least one fence.
VkResult ext::vulkan::RenderMode::waitForAllFences(std::uint64_t timeout) {
	// Read before the wait, and equal: no submission was under way when it began.
	const std::uint64_t made = submissionsMade.load();
	const std::uint64_t begun = submissionsBegun.load();
	// The mode's own fences, then the batches' that took its work; a batch fence stays a frame
	// loop's fence for the renderer's life, so a stale one is at worst another frame's to wait for.
	constexpr std::size_t inlineFences = 16;
	// Saves a heap allocation on a path run several times a frame: 3 images need at most 3 + 3 = 6
	// entries. From 9 images on, 18 entries no longer fit and the vector is used.
	std::array<VkFence, inlineFences> small;
	zy::stl::vector<VkFence> large;
	VkFence* awaited = small.data();
	if (fences.size() + batchFences.size() > inlineFences) {
		large.resize(fences.size() + batchFences.size());
		awaited = large.data();
	}
	std::size_t count = 0;
	for (VkFence fence : fences) awaited[count++] = fence;
	for (const auto& slot : batchFences)
		if (VkFence fence = slot.load(std::memory_order_relaxed)) awaited[count++] = fence;
	const VkResult result = device->waitForFences(static_cast<std::uint32_t>(count), awaited, timeout, FenceWait::frame);
	// Nothing begun meanwhile either: every submission counted finished.
	if (result == VK_SUCCESS && begun == made && submissionsBegun.load() == begun) submissionsSettled.store(begun);
	return result;
}

// The counters answer first; the fences are asked only when a submission is not yet known to be
// finished. An error from that look, such as a lost device, also counts as work in flight.
bool ext::vulkan::RenderMode::hasWorkInFlight() {
	if (!device || fences.empty()) return false;
	const std::uint64_t begun = submissionsBegun.load();
	if (submissionsSettled.load() == begun && submissionsMade.load() == begun) return false;
	// One look at all fences without waiting, cheaper than a wait on each.
	return waitForAllFences(0) != VK_SUCCESS;
}

// The thread only picks the queue whose checkpoint is logged after a device loss; the wait itself
// covers the whole mode. Unlike synchronize it takes no command lock and uses the default timeout.
void ext::vulkan::RenderMode::waitForFences(std::thread::id reportingThread) {
	if (!device || fences.empty()) return;
	const VkResult result = waitForAllFences(settings::defaultTimeout);
	if (result == VK_ERROR_DEVICE_LOST)
		ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(device->getQueue(GRAPHICS, reportingThread)));
	ZY_VK_CHECK(result);
}

// Holds the calling thread's command lock during the wait. Before initialize and after destroy
// there are no fences, so it returns at once.
void ext::vulkan::RenderMode::synchronize(std::uint64_t timeout) {
	if (!device || fences.empty()) return;
	const auto thread = std::this_thread::get_id();
	commands.lockMutex(thread);
	const VkResult result = waitForAllFences(timeout);
	if (result == VK_ERROR_DEVICE_LOST)
		ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(device->getQueue(GRAPHICS, recordingThread)));
	ZY_VK_CHECK(result);
	commands.unlockMutex(thread);
}

// State 0 makes finished colour output readable by fragment shaders, and 1 turns it back into a
// colour target. For other values the undefined layout is a marker that pipelineBarrier replaces
// with the attachment's current layout.
ext::vulkan::rendermode::Barrier ext::vulkan::rendermode::barrierFor(std::uint8_t state) {
	switch (state) {
	case 0:
		return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
			VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
	case 1:
		return {VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_MEMORY_READ_BIT,
			VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
	default:
		return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
			VK_IMAGE_LAYOUT_UNDEFINED};
	}
}

void ext::vulkan::rendermode::beginRenderPass(VkCommandBuffer commandBuffer, VkRenderPass renderPass, VkFramebuffer framebuffer, std::uint32_t w,
	std::uint32_t h, const VkClearValue* clearValues, std::uint32_t clearValueCount) {
	auto pass = structure<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
	pass.renderPass = renderPass;
	pass.framebuffer = framebuffer;
	pass.renderArea = {{0, 0}, {w, h}};
	pass.clearValueCount = clearValueCount;
	pass.pClearValues = clearValues;
	vkCmdBeginRenderPass(commandBuffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
	// Viewport and scissor are recorded with the pass, so pipelines that declare them dynamic
	// follow the given size.
	const VkViewport viewport{0, 0, static_cast<float>(w), static_cast<float>(h), 0, 1};
	const VkRect2D scissor{{0, 0}, {w, h}};
	vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
	vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
}

void ext::vulkan::RenderMode::pipelineBarrier(VkCommandBuffer commandBuffer, std::uint8_t state) {
	const auto barrier = rendermode::barrierFor(state);
	for (auto& attachment : renderTarget.attachments) {
		auto& descriptor = attachment.descriptor;
		if (!(descriptor.usage & VK_IMAGE_USAGE_SAMPLED_BIT) || (descriptor.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) continue;
		const VkImageLayout to = barrier.layout == VK_IMAGE_LAYOUT_UNDEFINED ? descriptor.layout : barrier.layout;
		texture::recordBarrier(commandBuffer, attachment.image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, descriptor.layout, to, barrier.srcAccess,
			barrier.dstAccess, barrier.srcStage, barrier.dstStage);
		// The tracked layout changes while recording, not when the GPU runs the barrier. The next
		// barrier takes it as its old layout, so barriers must be recorded in the order they will
		// execute.
		descriptor.layout = to;
	}
}

// Returns a zeroed info, with no command buffers, when the limiter holds the mode back or no
// buffer exists for the current image. Otherwise the info points into the stored buffer list, so
// it must be used before that list is freed or refilled.
VkSubmitInfo ext::vulkan::RenderMode::queue() {
	VkSubmitInfo info{};
	if (!limiter.execute) return info;
	info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
	auto& buffers = getCommands(recordingThread);
	if (states::currentBuffer >= buffers.size()) return VkSubmitInfo{};
	info.commandBufferCount = 1;
	info.pCommandBuffers = &buffers[states::currentBuffer];
	return info;
}

void ext::vulkan::RenderMode::runCallback(int key, VkCommandBuffer commandBuffer, std::size_t index) {
	auto found = callbacks.find(key);
	// A key without a callback, or with an empty one, is skipped.
	if (found != callbacks.end() && found->second) found->second(commandBuffer, index);
}

ext::vulkan::RenderTarget::Attachment& ext::vulkan::RenderMode::getAttachment(const std::string& name) {
	if (!hasAttachment(name)) {
		ZY_LOG_ERROR("Assert failed: {} {}", "hasAttachment( name )", fmt::format("attachment in `{}`: {} not found: {}", getName(), getType(), name));
		stop();
	}
	return renderTarget.attachments.at(metadata.attachments.at(name));
}

ext::vulkan::Buffer& ext::vulkan::RenderMode::getBuffer(const std::string& name) {
	if (!hasBuffer(name)) {
		ZY_LOG_ERROR("Assert failed: {} {}", "hasBuffer( name )", fmt::format("buffer in `{}`: {} not found: {}", getName(), getType(), name));
		stop();
	}
	return buffers.at(metadata.buffers.at(name));
}

std::uint64_t ext::vulkan::RenderMode::getAttachmentIndex(const std::string& name) const {
	auto found = metadata.attachments.find(name);
	return found == metadata.attachments.end() ? noIndex : found->second;
}

std::uint64_t ext::vulkan::RenderMode::getBufferIndex(const std::string& name) const {
	auto found = metadata.buffers.find(name);
	return found == metadata.buffers.end() ? noIndex : found->second;
}

// Allocates on first use, one primary buffer per swapchain image. For another thread's entry that
// is still empty, the empty list is returned, which queue() checks for.
zy::stl::vector<VkCommandBuffer>& ext::vulkan::RenderMode::getCommands(std::thread::id thread) {
	auto& buffers = commands.get(thread);
	// Buffers come from the calling thread's pool, so only that thread's entry is filled.
	if (!buffers.empty() || !device || swapchain.buffers == 0 || thread != std::this_thread::get_id()) return buffers;
	buffers.assign(swapchain.buffers, VK_NULL_HANDLE);
	for (auto& commandBuffer : buffers) commandBuffer = device->createCommandBuffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY, GRAPHICS, false);
	return buffers;
}

// The caller must have waited for the buffers to finish. Checkpoints are released while the
// handles still exist, and clearing the list makes getCommands allocate again.
void ext::vulkan::RenderMode::freeCommands(std::thread::id thread, zy::stl::vector<VkCommandBuffer>& buffers) {
	if (buffers.empty()) return;
	for (auto commandBuffer : buffers) device->releaseCheckpoints(commandBuffer);
	device->freeCommandBuffers(GRAPHICS, thread, buffers.data(), static_cast<std::uint32_t>(buffers.size()));
	buffers.clear();
}

void ext::vulkan::RenderMode::cleanupAllCommands() {
	if (device) {
		commands.forEach([&](std::thread::id thread, zy::stl::vector<VkCommandBuffer>& buffers) {
			if (buffers.empty()) return;
			waitForFences(thread);
			freeCommands(thread, buffers);
		});
	}
	// Only the buffer lists are dropped; the locks stay, so the mutexes noted by tryGuardMutex
	// remain usable.
	commands.values.clear();
}

std::unique_lock<std::mutex> ext::vulkan::RenderMode::tryGuardMutex(std::thread::id thread) {
	return thread == std::this_thread::get_id() ? tryGuardMutex() : commands.tryGuardMutex(thread);
}

// Tries the calling thread's command lock without blocking, so the caller must check that the
// returned lock is owned. Each thread remembers the mutex of the last mode it asked for; switching
// between two modes looks it up each time.
std::unique_lock<std::mutex> ext::vulkan::RenderMode::tryGuardMutex() {
	// A lock lives until the mode removes it (cleanupCommands) or dies; both change what the note
	// is checked against.
	struct Note {
		std::uint64_t mode = 0;
		std::uint64_t generation = 0;
		std::mutex* mutex = nullptr;
	};
	// Read on every update: the engine library is loaded with the program, so its thread data
	// sits at a fixed offset and is reached without a call.
	[[gnu::tls_model("initial-exec")]] thread_local Note note;
	// Read before the look-up, so if locks are removed meanwhile the note carries the old
	// generation and does not match next time.
	const std::uint64_t generation = locksGeneration.load(std::memory_order_acquire);
	if (note.mode == serial && note.generation == generation && note.mutex) return std::unique_lock<std::mutex>(*note.mutex, std::try_to_lock);
	auto lock = commands.tryGuardMutex(std::this_thread::get_id());
	note = {serial, generation, lock.mutex()};
	return lock;
}

void ext::vulkan::RenderMode::cleanupCommands(std::thread::id keep) {
	if (device) {
		commands.forEach([&](std::thread::id thread, zy::stl::vector<VkCommandBuffer>& buffers) {
			if (thread == keep || buffers.empty()) return;
			waitForFences(thread);
			freeCommands(thread, buffers);
		});
	}
	// The notes in tryGuardMutex hold plain pointers to locks that the cleanup removes, so they
	// must stop matching.
	locksRemoved();
	commands.cleanup(keep);
}

// Returns an empty image before initialize or for an attachment index out of range.
zy::Image ext::vulkan::RenderMode::screenshot(std::size_t attachment, std::uint32_t layer) {
	if (!device || attachment >= renderTarget.attachments.size()) return {};
	const auto& source = renderTarget.attachments[attachment];
	// A pass built from the target's description leaves its attachments in their read layouts;
	// the swapchain mode's own pass keeps the layouts it records.
	const VkImageLayout layout = getType() == "Swapchain" ? source.descriptor.layout : Texture::remapRenderpassLayout(source.descriptor.layout);
	// The attachment's own extent for the image, the copy and the read alike.
	return texture::readBack(*device, {source.image, source.descriptor.format, layout, source.descriptor.mips,
		renderTarget.pixelWidth(), renderTarget.pixelHeight(), layer, 0, sampleCount(source.descriptor.samples)});
}
