#include <zy/ext/vulkan/vulkan.h>

#include <algorithm>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/log.h>

namespace {
	bool rendererUp() { return ext::vulkan::device.logicalDevice != VK_NULL_HANDLE; }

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
					const VkResult result = vkWaitForFences(device.logicalDevice, count, entry.fences.data() + first, VK_TRUE,
						ext::vulkan::settings::defaultTimeout);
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
}

// Without a window from the host there is nothing to draw on: the renderer stays down and
// every other step finds no device and does nothing.
void ext::vulkan::initialize() {
	if (!device.window) {
		ZY_LOG_INFO("No window from the host: the renderer stays down");
		return;
	}
	device.initialize();
	texture::createFallbacks(device);
}

void ext::vulkan::tick() {}

void ext::vulkan::render() {
	if (!rendererUp()) return;
	flushCommandBuffers();

	// What was released during the frame dies after the frame's submissions.
	Device::Transient released;
	{
		std::lock_guard guard(mutex);
		std::swap(released, device.transient);
	}
	completeParked(released.commandBuffers);
	for (auto& buffer : released.buffers) buffer.destroy(false);
}

void ext::vulkan::destroy(bool) {
	if (!rendererUp()) {
		// A start that failed half-way still holds an instance or a surface.
		device.destroy();
		return;
	}
	flushCommandBuffers();
	synchronize(3);
	// The GPU is idle: textures and samplers go now, before the device they were made on.
	gc::destroyTextures();
	texture::destroyFallbacks();
	device.destroy();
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
	if (flags & 2) {
		// Waiting for the device touches every queue, so none may be in use meanwhile.
		const auto held = device.lockQueues();
		vkDeviceWaitIdle(device.logicalDevice);
	}
}

bool ext::vulkan::hasRenderMode(const std::string&, bool) { return false; }

ext::vulkan::RenderMode& ext::vulkan::getRenderMode(const std::string&, bool) {
	static RenderMode none;
	return none;
}

void ext::vulkan::removeRenderMode(RenderMode* mode, bool free) {
	if (!mode) return;
	mode->destroy();
	if (free) delete mode;
}

namespace {
	thread_local ext::vulkan::RenderMode* currentRenderMode = nullptr;
}

ext::vulkan::RenderMode* ext::vulkan::getCurrentRenderMode() { return currentRenderMode; }
void ext::vulkan::setCurrentRenderMode(RenderMode* mode) { currentRenderMode = mode; }
