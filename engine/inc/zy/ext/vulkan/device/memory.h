#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	// Bytes of the device's largest device-local heap: what the sizes of its images and buffers are
	// weighed against. 0 when it names none.
	std::uint64_t deviceLocalBytes(const VkPhysicalDeviceMemoryProperties& memory);
}
