#pragma once
// The driver's pipeline cache kept between runs in data root + "/cache/vulkan/cache.bin".

#include <string>

#include <vulkan/vulkan.h>

#include <zy/utils/io/file.h>

namespace ext::vulkan {
	struct Device;

	namespace pipelineCache {
		std::string path();
		// Why the bytes cannot seed a cache on this GPU (too short, an unknown header, another
		// vendor, device or driver build); empty when they can.
		std::string mismatch(const zy::io::Buffer& bytes, const VkPhysicalDeviceProperties& properties);
		// The device's cache, seeded from the file when it fits this GPU (a WARNING says why not).
		VkPipelineCache load(Device& device);
		// Writes the cache's data back over the file (never half-written) when its folder exists.
		void save(Device& device);
	}
}
