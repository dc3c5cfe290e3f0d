#pragma once
// GPU features named as the Vulkan structures name their members ("samplerAnisotropy",
// "timelineSemaphore").

#include <vulkan/vulkan.h>

#include <zy/ext/json/value.h>

namespace ext::vulkan {
	struct Device;

	namespace features {
		// Every requested core feature the GPU supports is enabled in `device.enabledFeatures`;
		// with validation messages on each request is reported. Other names are passed over.
		void enableRequested(Device& device);
		// The same for the Vulkan 1.2 features.
		void enableRequested12(const VkPhysicalDeviceVulkan12Features& supported, VkPhysicalDeviceVulkan12Features& enabled);
		// One member per core feature: {"enabled": 0|1, "supported": 0|1}.
		ext::json::Value report(const VkPhysicalDeviceFeatures& supported, const VkPhysicalDeviceFeatures& enabled);
	}
}
