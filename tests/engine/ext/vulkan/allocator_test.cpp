// Where the memory layer puts a resource, and which pipeline caches it lets the driver see.
#include <gtest/gtest.h>

#include <cstring>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/device/pipeline_cache.h>

using ext::vulkan::AllocationCreateInfo;
using ext::vulkan::MemoryUsage;

// Each row asks chooseMemoryType for an index into the five types above the table, so the order of
// that array is part of every expected value. Inserting a type in the middle shifts the
// expectations.
TEST(VulkanMemory, MemoryTypeFollowsTheUsage) {
	VkPhysicalDeviceMemoryProperties properties{};
	const VkMemoryPropertyFlags types[] = {
		VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
		VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
		VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
		VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
		VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
	};
	properties.memoryTypeCount = 5;
	for (int i = 0; i < 5; ++i) properties.memoryTypes[i].propertyFlags = types[i];

	// A usage sets the base demands and the later members refine them: GPU_ONLY alone lands on
	// type 0, but with HOST_VISIBLE as its third member it moves to type 3.
	const struct {
		AllocationCreateInfo info;
		// Bit i allows type i. 0b11001 leaves types 0, 3 and 4, none of them host-coherent, so
		// CPU_ONLY finds nothing.
		std::uint32_t typeBits;
		// An empty optional means that no type fits, as when the mask is 0 or when lazily
		// allocated memory is asked for and none of the five types offers it.
		std::optional<std::uint32_t> expected;
	} cases[] = {
		{{MemoryUsage::GPU_ONLY}, 0b11111, 0},
		{{MemoryUsage::GPU_ONLY, 0, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT}, 0b11111, 3},  // device-local and host-visible together
		{{MemoryUsage::GPU_ONLY}, 0b00110, 1},  // nothing device-local allowed: the lowest allowed
		{{MemoryUsage::CPU_ONLY}, 0b11111, 1},
		{{MemoryUsage::CPU_ONLY}, 0b11001, std::nullopt},  // coherent host memory is required
		{{MemoryUsage::CPU_TO_GPU}, 0b11111, 3},
		{{MemoryUsage::GPU_TO_CPU}, 0b11111, 2},
		{{MemoryUsage::GPU_LAZILY_ALLOCATED}, 0b11111, std::nullopt},
		{{MemoryUsage::UNKNOWN, VK_MEMORY_PROPERTY_HOST_CACHED_BIT}, 0b11111, 2},
		{{MemoryUsage::CPU_TO_GPU, 0, 0, 0b10000}, 0b11111, 4},  // the create record narrows the types
		{{MemoryUsage::UNKNOWN}, 0, std::nullopt},
	};
	for (std::size_t i = 0; i < std::size(cases); ++i)
		EXPECT_EQ(ext::vulkan::memory::chooseMemoryType(properties, cases[i].typeBits, cases[i].info), cases[i].expected) << "case " << i;
}

// An empty string from mismatch means that the cache is accepted; any other text is a refusal.
TEST(VulkanPipelineCache, OnlyACacheOfThisGpuAndDriverIsHandedOn) {
	VkPhysicalDeviceProperties gpu{};
	gpu.vendorID = 0x10005;
	gpu.deviceID = 7;
	std::memset(gpu.pipelineCacheUUID, 0xAB, VK_UUID_SIZE);

	// Builds a valid 32-byte header, lets `change` spoil it, then appends `extra` filler bytes.
	// The default blob is 32 + 16 = 48 bytes long, and each refusal case alters one header field,
	// so a failure points at one check.
	const auto cache = [&](auto change, std::size_t extra = 16) {
		VkPipelineCacheHeaderVersionOne header{32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, gpu.vendorID, gpu.deviceID, {}};
		std::memcpy(header.pipelineCacheUUID, gpu.pipelineCacheUUID, VK_UUID_SIZE);
		change(header);
		zy::io::Buffer bytes(sizeof(header) + extra, 0x5A);
		std::memcpy(bytes.data(), &header, sizeof(header));
		return bytes;
	};
	const auto same = [](VkPipelineCacheHeaderVersionOne&) {};
	using ext::vulkan::pipelineCache::mismatch;
	EXPECT_EQ(mismatch(cache(same), gpu), "");
	// A bare header with no data after it is still accepted.
	EXPECT_EQ(mismatch(cache(same, 0), gpu), "");
	// One byte short of the 32-byte header, so its fields can't all be read.
	EXPECT_NE(mismatch(zy::io::Buffer(31, 0), gpu), "");
	EXPECT_NE(mismatch(cache([](auto& h) { h.headerSize = 16; }), gpu), "");
	EXPECT_NE(mismatch(cache([](auto& h) { h.headerSize = 4096; }), gpu), "") << "a header longer than the file";
	EXPECT_NE(mismatch(cache([](auto& h) { h.headerVersion = static_cast<VkPipelineCacheHeaderVersion>(2); }), gpu), "");
	EXPECT_NE(mismatch(cache([](auto& h) { h.vendorID = 0x8086; }), gpu), "");
	EXPECT_NE(mismatch(cache([](auto& h) { h.deviceID = 8; }), gpu), "");
	// Only the last of the 16 identifier bytes differs, which proves that the comparison reaches
	// the end.
	EXPECT_NE(mismatch(cache([](auto& h) { h.pipelineCacheUUID[15] = 0; }), gpu), "");
}
