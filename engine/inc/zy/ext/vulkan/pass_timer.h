#pragma once
// What each render mode's work costs on the GPU: a timestamp written just before its command
// buffer and one just after, in the same submission, through two small command buffers per
// swapchain image recorded once. The pair of an image is read back after that image's fence has
// been waited for, before it is submitted again, without waiting: the figures are those of an
// earlier frame.

#include <cstdint>

#include <vulkan/vulkan.h>

#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	struct PassTimer {
		VkQueryPool queries = VK_NULL_HANDLE;  // two per image: before and after
		VkCommandPool pool = VK_NULL_HANDLE;
		zy::stl::vector<VkCommandBuffer> before, after;
		// Per image: the pair was submitted since it was last read.
		zy::stl::vector<std::uint8_t> written;
		// The newest figure, and the sum and count of figures since the last reset.
		double milliseconds = 0;
		double total = 0;
		std::uint64_t samples = 0;
	};

	namespace passTimer {
		// Whether the device's graphics queue writes timestamps.
		bool supported(const Device& device);
		// Makes the queries and command buffers for `images` swapchain images; nothing where the
		// device cannot time. Made again when the image count changed.
		void prepare(PassTimer& timer, Device& device, std::size_t images);
		void destroy(PassTimer& timer, Device& device);
		// The command buffers of `commandBuffer` with the image's timestamps around it, into `out`
		// (room for three); returns how many. Only `commandBuffer` without timing.
		std::uint32_t around(PassTimer& timer, std::size_t image, VkCommandBuffer commandBuffer, VkCommandBuffer* out);
		// After the image's fence was waited for: takes its figure if the GPU has written it.
		void collect(PassTimer& timer, Device& device, std::size_t image);
		// The mean of the figures since the last reset (0 without any).
		double mean(const PassTimer& timer);
		void reset(PassTimer& timer);
	}
}
