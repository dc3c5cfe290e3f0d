// Preloaded into the client (LD_PRELOAD) by tests that need a fatal Vulkan result on demand: once
// the file named by ZY_TEST_VULKAN_FAULT exists, every vkQueueSubmit answers
// VK_ERROR_OUT_OF_DEVICE_MEMORY without submitting, as a device that ran out of memory does;
// until then each call goes on to the Vulkan loader.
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
