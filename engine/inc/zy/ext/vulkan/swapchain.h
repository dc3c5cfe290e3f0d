#pragma once

#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	struct Device;

	// The presentation swapchain of the host window's surface. One global, `ext::vulkan::swapchain`;
	// its image count sizes every per-image list of the renderer.
	struct Swapchain {
		Device* device = nullptr;
		VkSwapchainKHR swapchain = VK_NULL_HANDLE;
		std::uint32_t buffers = 0;
		// Signalled by acquisition, waited on by the swapchain mode's submission; that mode owns it.
		VkSemaphore acquireSemaphore = VK_NULL_HANDLE;
		VkExtent2D extent{};

		// Set by initialize when the window's surface was gone: no swapchain was made.
		bool lost = false;

		// Creates the swapchain, or re-creates it handing the old one over.
		void initialize(Device& device);
		VkResult acquireNextImage(std::uint32_t* index, VkSemaphore semaphore);
		VkResult queuePresent(VkQueue queue, std::uint32_t index, VkSemaphore wait);
		void destroy();
	};

	extern Swapchain swapchain;

	// The rules the swapchain is made by, apart from the surface.
	namespace swapchainRules {
		// vsync: MAILBOX when offered, else FIFO. Without vsync: FIFO_RELAXED, else IMMEDIATE,
		// else FIFO, the one mode every surface offers.
		VkPresentModeKHR presentMode(bool vsync, const std::vector<VkPresentModeKHR>& offered);
		const char* presentModeName(VkPresentModeKHR mode);
		// The surface's own extent, or the window's size when the surface lets the swapchain
		// decide; clamped to what the surface allows either way.
		VkExtent2D extent(const VkSurfaceCapabilitiesKHR& capabilities, std::uint32_t windowWidth, std::uint32_t windowHeight);
		// One more than the minimum, within the maximum (0: none).
		std::uint32_t imageCount(const VkSurfaceCapabilitiesKHR& capabilities);
		VkCompositeAlphaFlagBitsKHR compositeAlpha(VkCompositeAlphaFlagsKHR supported);
		VkImageUsageFlags imageUsage(VkImageUsageFlags supported);
	}
}
