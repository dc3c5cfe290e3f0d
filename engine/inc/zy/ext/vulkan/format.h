#pragma once

#include <string>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	// The core image format named as in the Vulkan headers without "VK_FORMAT_" ("R8G8B8A8_UNORM"),
	// compared exactly; VK_FORMAT_UNDEFINED for any other text.
	VkFormat formatFromString(const std::string& name);
}
