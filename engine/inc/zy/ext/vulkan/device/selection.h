#pragma once
// The rules device creation applies to judge GPUs and to pick queue families, sample counts
// and formats. Pure functions over what the driver reported, so they hold without a GPU.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	// One GPU as the choice sees it.
	struct RatedDevice {
		VkPhysicalDevice device = VK_NULL_HANDLE;
		VkPhysicalDeviceProperties properties{};
		VkPhysicalDeviceFeatures features{};
		std::uint64_t score = 0;
	};

	struct SurfaceFormat {
		VkFormat format = VK_FORMAT_UNDEFINED;
		VkColorSpaceKHR colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
	};
}

namespace ext::vulkan::selection {
	// 10^12 for a discrete GPU, plus every scalar limit added in declaration order (floating
	// limits through single precision, signed ones sign-extended).
	std::uint64_t score(const VkPhysicalDeviceProperties& properties);

	// The GPU to use among `count`, rated one by one by `rate`: index `gpuID` when it is one,
	// else the GPU whose device ID equals it (rating stops there), else the best score (the
	// first of equals; a CPU device only when no GPU is there). Clears `multiGPU` when the rated GPUs' vendors differ. Logs every GPU
	// rated while validation messages are on.
	std::size_t choose(std::size_t count, std::int64_t gpuID, const std::function<RatedDevice(std::size_t)>& rate, bool& multiGPU);

	// Appends each requested name found among the available extensions to `supported` (once);
	// a missing one is logged at ERROR and dropped.
	void validateRequestedExtensions(const zy::stl::vector<VkExtensionProperties>& available, std::span<const std::string> requested,
		zy::stl::vector<std::string>& supported);

	// The family for the work: a compute family without graphics, a transfer family without
	// graphics and compute, else the first family that can do it; none when no family can.
	std::optional<std::uint32_t> queueFamily(const zy::stl::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags);

	// The request clamped to the largest count both colour and depth attachments support.
	std::uint8_t clampSampleCount(std::uint8_t requested, const VkPhysicalDeviceLimits& limits);

	// The swapchain format: the preferred one (wide floats with HDR, else 8-bit sRGB) when the
	// surface leaves the choice open, else the configured one when offered, else the preferred
	// one when offered, else the surface's first. None when the surface offers nothing.
	std::optional<SurfaceFormat> surfaceFormat(const zy::stl::vector<VkSurfaceFormatKHR>& offered, VkFormat configured, bool hdr);

	// The depth format: the configured one when usable as a depth attachment, else the last
	// usable one of a fixed list; `configured` when none is.
	VkFormat depthFormat(VkFormat configured, const std::function<bool(VkFormat)>& usable);
}
