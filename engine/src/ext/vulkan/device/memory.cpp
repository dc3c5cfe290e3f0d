/*
 * Finds the size in bytes of the largest single device-local heap, not their sum, or 0 when no
 * heap is device-local.
 */
#include <zy/ext/vulkan/device/memory.h>

#include <algorithm>

std::uint64_t ext::vulkan::deviceLocalBytes(const VkPhysicalDeviceMemoryProperties& memory) {
	std::uint64_t largest = 0;
	for (std::uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
		if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
	return largest;
}
