#pragma once
// The render size (settings::width and height) brought within the device it is drawn on: every
// image the renderer makes at that size must be one the device can make and hold.

#include <cstdint>

#include <zy/utils/math/vector.h>

namespace ext::vulkan {
	struct Device;
}

namespace ext::vulkan::renderSize {
	// Bytes one pixel of the render size costs across the images made at that size.
	std::uint64_t bytesPerPixel(std::uint8_t samples);
	// The size within `largestSide` pixels a side, and its images within half of `heapBytes`
	// (brought down keeping its proportions); a size within both is kept as it is.
	pod::Vector<std::uint32_t, 2> bounded(pod::Vector<std::uint32_t, 2> size, std::uint32_t largestSide, std::uint64_t heapBytes, std::uint8_t samples);
	// Brings settings::width and height within the device, with one WARNING naming the size used.
	// Called wherever images are made at the render size: as the renderer starts and on a resize.
	void bound(const Device& device);
}
