#pragma once
// The renderer's GPU memory layer. Every buffer and image gets a VkDeviceMemory of its own,
// placed in a memory type chosen from how the resource is used. Callers see only these
// records and calls, so a pooling allocator can take its place without touching them.

#include <cstdint>
#include <optional>
#include <string>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	// How the host and the GPU use a resource's memory.
	enum class MemoryUsage : std::uint32_t {
		UNKNOWN = 0,           // only the flags of the create record decide
		GPU_ONLY,              // prefers device-local memory
		CPU_ONLY,              // host-visible and coherent
		CPU_TO_GPU,            // host-visible, preferably device-local
		GPU_TO_CPU,            // host-visible, preferably cached
		GPU_LAZILY_ALLOCATED,  // lazily-allocated memory only
	};

	struct AllocationCreateInfo {
		MemoryUsage usage = MemoryUsage::UNKNOWN;
		VkMemoryPropertyFlags requiredFlags = 0;
		VkMemoryPropertyFlags preferredFlags = 0;
		// Memory types the resource may use; 0 allows them all.
		std::uint32_t memoryTypeBits = 0;
	};

	// Where a resource's memory lives.
	struct AllocationInfo {
		std::uint32_t memoryType = 0;
		VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
		VkDeviceSize offset = 0;
		// Bytes of memory behind the resource; the driver may give more than the resource's size.
		VkDeviceSize size = 0;
	};

	using Allocation = struct MemoryAllocation*;
	using Allocator = struct MemoryAllocator*;

	namespace allocatorFlags {
		// Buffers made for shader device addresses get memory that can give one.
		inline constexpr std::uint32_t bufferDeviceAddress = 1;
		// Accepted for compatibility with the configuration; no budget is tracked.
		inline constexpr std::uint32_t memoryBudget = 2;
	}

	struct AllocatorCreateInfo {
		VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
		VkDevice device = VK_NULL_HANDLE;
		VkInstance instance = VK_NULL_HANDLE;
		std::uint32_t vulkanApiVersion = VK_API_VERSION_1_0;
		std::uint32_t flags = 0;
	};

	// The device's allocator, made with the device and gone with it.
	extern Allocator allocator;

	namespace memory {
		struct Totals {
			std::uint64_t blocks = 0;
			std::uint64_t allocations = 0;
			std::uint64_t bytes = 0;
		};

		VkResult createAllocator(const AllocatorCreateInfo& info, Allocator* out);
		// Memory still allocated is freed with the resource bound to it, after a WARNING that
		// says how much was left.
		void destroyAllocator(Allocator allocator);

		// Creates the buffer and its memory and binds them. The memory starts at offset 0 of its
		// own block, so any alignment (the buffer's requirement or `minimumAlignment`) holds.
		VkResult createBuffer(Allocator allocator, const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& allocationInfo,
			VkDeviceSize minimumAlignment, VkBuffer* buffer, Allocation* allocation, AllocationInfo* info);
		void destroyBuffer(Allocator allocator, VkBuffer buffer, Allocation allocation);
		VkResult createImage(Allocator allocator, const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& allocationInfo,
			VkImage* image, Allocation* allocation, AllocationInfo* info);
		void destroyImage(Allocator allocator, VkImage image, Allocation allocation);

		// Maps the whole memory of the allocation. Mappings are counted: the memory is unmapped
		// when every map has been matched by an unmap.
		VkResult map(Allocator allocator, Allocation allocation, void** data);
		void unmap(Allocator allocator, Allocation allocation);

		// JSON text: totals and, per memory type, blocks, allocations and bytes (every type when
		// detailed, else only the types in use).
		std::string statistics(Allocator allocator, bool detailed);
		Totals totals(Allocator allocator);

		// The memory type a resource gets: among the types allowed by `typeBits` and the create
		// record that have every required property, the one missing the fewest preferred ones
		// (lowest index on a tie); none when no type qualifies.
		std::optional<std::uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
			const AllocationCreateInfo& info);
	}
}
