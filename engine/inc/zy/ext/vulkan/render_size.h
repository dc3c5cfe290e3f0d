#pragma once
// The render size (settings::width and height) brought within the device it is drawn on: every
// image the renderer makes at that size, or at that size times a render scale, must be one the
// device can make and hold.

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

	// The render size times `scale` (single precision, truncated, at least a pixel a side; a scale
	// that is no number gives a pixel), brought within the device as `bounded` does: what a render
	// target drawn at that scale is made at.
	pod::Vector<std::uint32_t, 2> scaled(const Device& device, float scale);
	// The same, with one WARNING naming the size used when the device brings it down, once for each
	// size asked: said where the images are made.
	pod::Vector<std::uint32_t, 2> scaledAndSaid(const Device& device, float scale);
}
