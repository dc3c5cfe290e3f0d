/*
 * Makes the window's swapchain, remakes it on a later call, and passes images to and from the
 * presentation engine. Small rule functions pick each setting from what the surface reports, and
 * initialize feeds them and creates the swapchain from their answers. Acquiring and presenting use
 * the device pointer and handle that initialize stored, so it must have succeeded first. If the
 * surface is gone, it sets the lost flag and returns before touching the old swapchain or the
 * extent.
 */
#include <zy/ext/vulkan/swapchain.h>

#include <algorithm>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/platform/windows/window.h>

ext::vulkan::Swapchain ext::vulkan::swapchain;

VkPresentModeKHR ext::vulkan::swapchainRules::presentMode(bool vsync, const std::vector<VkPresentModeKHR>& offered) {
	const auto has = [&](VkPresentModeKHR mode) { return std::find(offered.begin(), offered.end(), mode) != offered.end(); };
	// Mailbox replaces a waiting image with a newer one and does not tear. Vulkan requires FIFO of
	// every surface, so it needs no test.
	if (vsync) return has(VK_PRESENT_MODE_MAILBOX_KHR) ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_FIFO_KHR;
	// Relaxed FIFO still waits for the vertical blank, but shows a late image at once, so tearing
	// is limited to late frames.
	if (has(VK_PRESENT_MODE_FIFO_RELAXED_KHR)) return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
	// A mode the surface does not list cannot be created; FIFO is always there.
	return has(VK_PRESENT_MODE_IMMEDIATE_KHR) ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
}

const char* ext::vulkan::swapchainRules::presentModeName(VkPresentModeKHR mode) {
	switch (mode) {
	case VK_PRESENT_MODE_MAILBOX_KHR: return "VK_PRESENT_MODE_MAILBOX_KHR";
	case VK_PRESENT_MODE_FIFO_KHR: return "VK_PRESENT_MODE_FIFO_KHR";
	case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
	case VK_PRESENT_MODE_IMMEDIATE_KHR: return "VK_PRESENT_MODE_IMMEDIATE_KHR";
	default: return "UNKNOWN";
	}
}

VkExtent2D ext::vulkan::swapchainRules::extent(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t windowWidth, std::uint32_t windowHeight) {
	VkExtent2D chosen = capabilities.currentExtent;
	// Vulkan uses this width to say that the swapchain decides the size, so the window's size is
	// taken.
	if (chosen.width == 0xFFFFFFFFu) chosen = {windowWidth, windowHeight};
	// std::clamp is undefined when its upper bound is below the lower one; the inner max rules
	// that out. A window 0 wide with a minimum of 1 gives 1.
	chosen.width = std::clamp(chosen.width, capabilities.minImageExtent.width, std::max(capabilities.minImageExtent.width, capabilities.maxImageExtent.width));
	chosen.height = std::clamp(chosen.height, capabilities.minImageExtent.height, std::max(capabilities.minImageExtent.height, capabilities.maxImageExtent.height));
	return chosen;
}

std::uint32_t ext::vulkan::swapchainRules::imageCount(const VkSurfaceCapabilitiesKHR& capabilities) {
	// One image above the minimum leaves a spare while the presentation engine holds the others. A
	// maximum of 0 means no limit: minimum 2 gives 3 with maximum 0, but 2 with maximum 2.
	std::uint32_t count = capabilities.minImageCount + 1;
	if (capabilities.maxImageCount > 0 && count > capabilities.maxImageCount) count = capabilities.maxImageCount;
	return count;
}

VkCompositeAlphaFlagBitsKHR ext::vulkan::swapchainRules::compositeAlpha(VkCompositeAlphaFlagsKHR supported) {
	// Earlier entries win, so opaque is taken whenever the surface offers it.
	for (const auto flag : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
			 VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR})
		if (supported & flag) return flag;
	return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

VkImageUsageFlags ext::vulkan::swapchainRules::imageUsage(VkImageUsageFlags supported) {
	VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	// Masking with the supported bits adds only the transfer uses the surface allows; asking for
	// others would make creation invalid.
	usage |= supported & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
	return usage;
}

void ext::vulkan::Swapchain::initialize(Device& device) {
	this->device = &device;

	// A window destroyed by another program takes its surface along before the window system
	// tells the engine: the renderer then waits for that news instead of failing the run.
	VkSurfaceCapabilitiesKHR capabilities{};
	const VkResult surface = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device.physicalDevice, device.surface, &capabilities);
	// Set anew on each call, so a later call that finds the surface again clears it.
	lost = surface == VK_ERROR_SURFACE_LOST_KHR;
	if (lost) {
		ZY_LOG_WARNING("The window's surface is gone; no swapchain is made");
		return;
	}
	ZY_VK_CHECK(surface);

	std::uint32_t count = 0;
	ZY_VK_CHECK(vkGetPhysicalDeviceSurfacePresentModesKHR(device.physicalDevice, device.surface, &count, nullptr));
	if (count == 0) {
		ZY_LOG_ERROR("Assert failed: {} {}", "presentModeCount > 0", "the surface offers no present mode");
		stop();
	}
	std::vector<VkPresentModeKHR> modes(count);
	ZY_VK_CHECK(vkGetPhysicalDeviceSurfacePresentModesKHR(device.physicalDevice, device.surface, &count, modes.data()));
	const VkPresentModeKHR presentMode = swapchainRules::presentMode(settings::pipelines::vsync, modes);
	if (settings::validation::messages) ZY_LOG_VULKAN("Swapchain present mode: {}", swapchainRules::presentModeName(presentMode));

	const VkSwapchainKHR old = swapchain;

	pod::Vector<int, 2> size{};
	if (device.window) size = device.window->getSize();
	// Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
	extent = swapchainRules::extent(capabilities, static_cast<std::uint32_t>(std::max(size.x, 0)), static_cast<std::uint32_t>(std::max(size.y, 0)));

	auto info = structure<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
	info.surface = device.surface;
	info.minImageCount = swapchainRules::imageCount(capabilities);
	info.imageFormat = settings::formats::color;
	info.imageColorSpace = settings::formats::colorSpace;
	info.imageExtent = extent;
	info.imageArrayLayers = 1;
	info.imageUsage = swapchainRules::imageUsage(capabilities.supportedUsageFlags);
	info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
	info.preTransform = (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
																									: capabilities.currentTransform;
	info.compositeAlpha = swapchainRules::compositeAlpha(capabilities.supportedCompositeAlpha);
	info.presentMode = presentMode;
	// Pixels covered by other windows need not be drawn, so their contents cannot be relied on.
	info.clipped = VK_TRUE;
	info.oldSwapchain = old;
	ZY_VK_CHECK(vkCreateSwapchainKHR(device.logicalDevice, &info, nullptr, &swapchain));
	// The old handle must live until the create call has read it. The GPU must also be done with
	// its images by now.
	if (old) vkDestroySwapchainKHR(device.logicalDevice, old, nullptr);

	ZY_VK_CHECK(vkGetSwapchainImagesKHR(device.logicalDevice, swapchain, &buffers, nullptr));
}

VkResult ext::vulkan::Swapchain::acquireNextImage(std::uint32_t* index, VkSemaphore semaphore) {
	// No fence is passed, so only the semaphore tells when the image is ready. The raw result goes
	// back, including out-of-date and suboptimal.
	return vkAcquireNextImageKHR(device->logicalDevice, swapchain, settings::defaultTimeout, semaphore, VK_NULL_HANDLE, index);
}

VkResult ext::vulkan::Swapchain::queuePresent(VkQueue queue, std::uint32_t index, VkSemaphore wait) {
	auto info = structure<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
	info.swapchainCount = 1;
	info.pSwapchains = &swapchain;
	info.pImageIndices = &index;
	info.waitSemaphoreCount = wait ? 1 : 0;
	info.pWaitSemaphores = wait ? &wait : nullptr;
	// Vulkan wants one thread at a time on a queue; the lock lasts until the return, past the
	// present call.
	const auto held = device->lockQueue(queue);
	return vkQueuePresentKHR(queue, &info);
}

void ext::vulkan::Swapchain::destroy() {
	// The pointer is cleared below, so a second call does nothing.
	if (!device) return;
	if (swapchain) vkDestroySwapchainKHR(device->logicalDevice, swapchain, nullptr);
	swapchain = VK_NULL_HANDLE;
	device = nullptr;
}
