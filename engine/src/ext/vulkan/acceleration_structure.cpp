/*
 * Holds the scratch buffer that acceleration structure builds share, the test for ray tracing
 * support, and the two ways to give up a structure. A ScratchLease locks the buffer for its
 * lifetime or until release(), and grow() must be called while that lock is held. destroy() frees
 * a handle at once, while release() queues it on the device.
 */
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/log.h>


namespace ext::vulkan {
	Buffer scratchBuffer;
}

namespace {
	// A function-local static is constructed on first use, so a lease taken during static
	// initialisation still finds a working mutex.
	std::mutex& scratchMutex() {
		static std::mutex mutex;
		return mutex;
	}

	// The logical device the "not available" line was last logged for.
	struct {
		std::mutex mutex;
		bool any = false;
		VkDevice device = VK_NULL_HANDLE;
	} reported;
}

ext::vulkan::ScratchLease::ScratchLease() : lock(scratchMutex()) {}

// The buffer grows but does not shrink: after a request for 64 KiB, one for 16 KiB reuses it. A
// returned address is outdated once a later call grows the buffer.
VkDeviceAddress ext::vulkan::ScratchLease::grow(Device& device, VkDeviceSize size, VkDeviceSize alignment) {
	if (!scratchBuffer.device) scratchBuffer.initialize(device, alignment);
	scratchBuffer.alignment = alignment;
	// True when a buffer existed before this call.
	const bool created = scratchBuffer.buffer != VK_NULL_HANDLE;
	if (!created)
		scratchBuffer.initialize(nullptr, size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
			VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
	else if (scratchBuffer.size < size) {
		scratchBuffer.update(nullptr, size, false);
		scratchBuffer.deviceAddress = 0;
	}
	return scratchBuffer.getAddress();
}

// May be called more than once, and the destructor unlocks only if this has not.
void ext::vulkan::ScratchLease::release() {
	if (lock.owns_lock()) lock.unlock();
}

bool ext::vulkan::accelerationStructure::supported(const Device& device) {
	return device.logicalDevice != VK_NULL_HANDLE && device.enabledExtensions.device.contains("VK_KHR_acceleration_structure") &&
		vkCreateAccelerationStructureKHR && vkCmdBuildAccelerationStructuresKHR && vkGetAccelerationStructureBuildSizesKHR &&
		vkGetAccelerationStructureDeviceAddressKHR && vkDestroyAccelerationStructureKHR && vkGetBufferDeviceAddressKHR;
}

// Logs once per device in a row, however many builds ask. The separate flag is needed because a
// null device handle is itself a value that may have been reported.
bool ext::vulkan::accelerationStructure::require(const Device& device, const char* request) {
	if (supported(device)) return true;
	std::lock_guard guard(reported.mutex);
	if (reported.any && reported.device == device.logicalDevice) return false;
	reported.any = true;
	reported.device = device.logicalDevice;
	ZY_LOG_ERROR("Ray tracing is not available on this device (no VK_KHR_acceleration_structure): {} is not built", request);
	return false;
}

void ext::vulkan::accelerationStructure::destroy(Device& device, AccelerationStructure& structure) {
	if (!structure.aliased && structure.handle && vkDestroyAccelerationStructureKHR)
		vkDestroyAccelerationStructureKHR(device.logicalDevice, structure.handle, nullptr);
	structure = {};
}

// The handle is queued because recorded command buffers may still use it. An aliased record does
// not own its handle and is merely reset.
void ext::vulkan::accelerationStructure::release(Device& device, AccelerationStructure& structure) {
	if (!structure.aliased && structure.handle) {
		std::lock_guard guard(mutex);
		device.transient.accelerationStructures.push_back(structure.handle);
	}
	structure = {};
}
