#include <zy/ext/vulkan/device/pipeline_cache.h>

#include <cstring>

#include <unistd.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

std::string ext::vulkan::pipelineCache::path() { return zy::io::inRoot("cache/vulkan/cache.bin"); }

std::string ext::vulkan::pipelineCache::mismatch(const zy::io::Buffer& bytes, const VkPhysicalDeviceProperties& properties) {
	VkPipelineCacheHeaderVersionOne header{};
	if (bytes.size() < sizeof(header)) return fmt::format("{} bytes are too few for a cache header", bytes.size());
	std::memcpy(&header, bytes.data(), sizeof(header));
	if (header.headerSize < sizeof(header) || header.headerSize > bytes.size())
		return fmt::format("its header claims {} bytes", header.headerSize);
	if (header.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
		return fmt::format("its header version {} is unknown", static_cast<std::uint32_t>(header.headerVersion));
	if (header.vendorID != properties.vendorID || header.deviceID != properties.deviceID)
		return fmt::format("it was written for vendor {} device {}", header.vendorID, header.deviceID);
	if (std::memcmp(header.pipelineCacheUUID, properties.pipelineCacheUUID, VK_UUID_SIZE) != 0)
		return "it was written by another driver build";
	return "";
}

VkPipelineCache ext::vulkan::pipelineCache::load(Device& device) {
	zy::io::Buffer bytes;
	const auto file = path();
	// What is there but cannot be read (a loop of links) is said by the read.
	if (!zy::io::missing(file)) {
		bytes = zy::io::readAsBuffer(file, "");
		if (const auto reason = mismatch(bytes, device.properties); !bytes.empty() && !reason.empty()) {
			ZY_LOG_WARNING("Ignoring the pipeline cache {}: {}", file, reason);
			bytes.clear();
		}
	}
	VkPipelineCacheCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
	info.initialDataSize = bytes.size();
	info.pInitialData = bytes.empty() ? nullptr : bytes.data();
	VkPipelineCache cache = VK_NULL_HANDLE;
	ZY_VK_CHECK(vkCreatePipelineCache(device.logicalDevice, &info, nullptr, &cache));
	return cache;
}

void ext::vulkan::pipelineCache::save(Device& device) {
	// The cache is kept only where its folder was made; without it the next run simply starts cold.
	const auto file = path();
	if (!device.pipelineCache || !zy::io::exists(file.substr(0, file.find_last_of('/')))) return;
	// Something at the name that this run could not read (a folder, a pipe, a link to a device, a
	// file it may not read) was said as the run started, and is left as it is.
	std::string refusal;
	if (const int fd = zy::io::openForReading(file, refusal); fd >= 0) ::close(fd);
	else if (!zy::io::missing(file)) return;
	std::size_t size = 0;
	ZY_VK_CHECK(vkGetPipelineCacheData(device.logicalDevice, device.pipelineCache, &size, nullptr));
	zy::io::Buffer bytes(size, 0);
	ZY_VK_CHECK(vkGetPipelineCacheData(device.logicalDevice, device.pipelineCache, &size, bytes.data()));
	zy::io::write(file, bytes.data(), size);
}
