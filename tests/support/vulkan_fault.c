// Preloaded into the client (LD_PRELOAD) by tests that need the driver to answer otherwise on
// demand; each call goes on to the Vulkan loader, changed only where the test asks:
// - once the file named by ZY_TEST_VULKAN_FAULT exists, every vkQueueSubmit answers
//   VK_ERROR_OUT_OF_DEVICE_MEMORY without submitting, as a device that ran out of memory does;
// - with ZY_TEST_DEVICE_HEAP set to a count of bytes, the device-local heaps are reported at most
//   that large, as a device of little memory would report them (what the driver allocates is
//   unchanged).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <vulkan/vulkan.h>

VKAPI_ATTR VkResult VKAPI_CALL vkQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
	const char* trigger = getenv("ZY_TEST_VULKAN_FAULT");
	if (trigger && access(trigger, F_OK) == 0) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
	PFN_vkQueueSubmit next = (PFN_vkQueueSubmit)dlsym(RTLD_NEXT, "vkQueueSubmit");
	return next ? next(queue, count, submits, fence) : VK_ERROR_INITIALIZATION_FAILED;
}

static void capHeaps(VkPhysicalDeviceMemoryProperties* properties) {
	const char* cap = getenv("ZY_TEST_DEVICE_HEAP");
	if (!cap || !properties) return;
	const VkDeviceSize most = strtoull(cap, NULL, 10);
	for (uint32_t i = 0; i < properties->memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i)
		if ((properties->memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && properties->memoryHeaps[i].size > most)
			properties->memoryHeaps[i].size = most;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice device, VkPhysicalDeviceMemoryProperties* properties) {
	PFN_vkGetPhysicalDeviceMemoryProperties next = (PFN_vkGetPhysicalDeviceMemoryProperties)dlsym(RTLD_NEXT, "vkGetPhysicalDeviceMemoryProperties");
	if (next) next(device, properties);
	capHeaps(properties);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties2(VkPhysicalDevice device, VkPhysicalDeviceMemoryProperties2* properties) {
	PFN_vkGetPhysicalDeviceMemoryProperties2 next =
		(PFN_vkGetPhysicalDeviceMemoryProperties2)dlsym(RTLD_NEXT, "vkGetPhysicalDeviceMemoryProperties2");
	if (next) next(device, properties);
	if (properties) capHeaps(&properties->memoryProperties);
}
