/*
 * Gives every buffer and image its own block of Vulkan device memory and keeps track of the blocks
 * until they are released. Creation makes the resource, picks a memory type, allocates and binds
 * at offset 0, and undoes all of it on failure. The allocator's mutex guards the set of live
 * allocations and the mapping state. Mappings are counted per allocation, so nested map and unmap
 * calls must pair up. destroyAllocator() frees what is left, so it has to run while the device
 * still exists and nobody else uses the allocator.
 */
#include <zy/ext/vulkan/allocator.h>

#include <bit>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include <zy/utils/io/log.h>

ext::vulkan::Allocator ext::vulkan::allocator = nullptr;

// Handed out as an opaque handle and owned by the allocator's live set until releaseMemory()
// deletes it. The map count and pointer change together under the allocator's mutex.
struct ext::vulkan::MemoryAllocation {
	VkDeviceMemory memory = VK_NULL_HANDLE;
	VkDeviceSize size = 0;
	std::uint32_t memoryType = 0;
	// The resource bound to the memory, so that a forgotten one can still be released.
	VkBuffer buffer = VK_NULL_HANDLE;
	VkImage image = VK_NULL_HANDLE;
	std::uint32_t mapCount = 0;
	void* mapped = nullptr;
};

struct ext::vulkan::MemoryAllocator {
	AllocatorCreateInfo info;
	// Read once at creation, as memory types do not change while a device exists.
	VkPhysicalDeviceMemoryProperties properties{};
	std::mutex mutex;
	std::unordered_set<MemoryAllocation*> live;
};

namespace ext::vulkan {
	namespace {
		// Returns null on failure and puts the reason in result, which is also set on success, so
		// callers need to test result alone.
		MemoryAllocation* allocateMemory(MemoryAllocator& allocator, const VkMemoryRequirements& requirements, const AllocationCreateInfo& create,
			bool deviceAddress, VkResult& result) {
			const auto type = memory::chooseMemoryType(allocator.properties, requirements.memoryTypeBits, create);
			if (!type) {
				// No memory type has the needed properties, which is a different case from running
				// out of memory.
				result = VK_ERROR_FEATURE_NOT_PRESENT;
				return nullptr;
			}
			// Vulkan lets a shader address be taken from a buffer only if its memory was allocated
			// with this flag. The struct is chained in only for such buffers.
			VkMemoryAllocateFlagsInfo flags{};
			flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
			flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
			VkMemoryAllocateInfo info{};
			info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
			info.pNext = deviceAddress ? &flags : nullptr;
			info.allocationSize = requirements.size;
			info.memoryTypeIndex = *type;
			VkDeviceMemory memory = VK_NULL_HANDLE;
			result = vkAllocateMemory(allocator.info.device, &info, nullptr, &memory);
			if (result != VK_SUCCESS) return nullptr;
			auto* allocation = new MemoryAllocation{memory, requirements.size, *type};
			std::lock_guard guard(allocator.mutex);
			allocator.live.insert(allocation);
			return allocation;
		}

		// Callers destroy the bound resource themselves. This takes the allocator's mutex, so it
		// must not be called with that mutex held.
		void releaseMemory(MemoryAllocator& allocator, MemoryAllocation* allocation) {
			{
				std::lock_guard guard(allocator.mutex);
				allocator.live.erase(allocation);
			}
			// A block may still be mapped when a caller skipped its last unmap.
			if (allocation->mapped) vkUnmapMemory(allocator.info.device, allocation->memory);
			vkFreeMemory(allocator.info.device, allocation->memory, nullptr);
			delete allocation;
		}

		void describeAllocation(AllocationInfo* info, const MemoryAllocation& allocation) {
			if (!info) return;
			*info = AllocationInfo{allocation.memoryType, allocation.memory, 0, allocation.size};
		}

		// Joins the names of the set bits with spaces, so host-visible plus host-coherent gives
		// "HOST_VISIBLE HOST_COHERENT".
		std::string memoryFlagNames(VkMemoryPropertyFlags flags) {
			static constexpr std::pair<VkMemoryPropertyFlagBits, const char*> names[] = {
				{VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "DEVICE_LOCAL"},
				{VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, "HOST_VISIBLE"},
				{VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, "HOST_COHERENT"},
				{VK_MEMORY_PROPERTY_HOST_CACHED_BIT, "HOST_CACHED"},
				{VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, "LAZILY_ALLOCATED"},
				{VK_MEMORY_PROPERTY_PROTECTED_BIT, "PROTECTED"},
			};
			std::string text;
			for (const auto& [bit, name] : names) {
				if (!(flags & bit)) continue;
				if (!text.empty()) text += ' ';
				text += name;
			}
			return text;
		}
	}
}

// Rejects types that lack a required property, then takes the one missing the fewest preferred
// ones. For CPU_TO_GPU with type 0 device-local, type 1 host-visible and type 2 both, type 0 is
// rejected, type 1 misses one preference and type 2 none, so type 2 wins. Returns nothing when no
// type qualifies.
std::optional<std::uint32_t> ext::vulkan::memory::chooseMemoryType(const VkPhysicalDeviceMemoryProperties& properties, std::uint32_t typeBits,
	const AllocationCreateInfo& info) {
	VkMemoryPropertyFlags required = info.requiredFlags, preferred = info.preferredFlags;
	switch (info.usage) {
		case MemoryUsage::UNKNOWN: break;
		case MemoryUsage::GPU_ONLY: preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
		// Coherence is required here but not for the two transfer usages, which is why unmap() may
		// have to flush.
		case MemoryUsage::CPU_ONLY: required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT; break;
		case MemoryUsage::CPU_TO_GPU:
			required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
			break;
		case MemoryUsage::GPU_TO_CPU:
			required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
			preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
			break;
		case MemoryUsage::GPU_LAZILY_ALLOCATED: required |= VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT; break;
	}
	// A mask of zero in the request means no restriction, not that no type is allowed.
	const std::uint32_t allowed = typeBits & (info.memoryTypeBits ? info.memoryTypeBits : ~0u);
	std::optional<std::uint32_t> best;
	int bestMissing = 0;
	// The bound of 32 matches the width of the type mask; shifting further would be undefined.
	for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
		if (!(allowed & (1u << i))) continue;
		const auto flags = properties.memoryTypes[i].propertyFlags;
		if ((flags & required) != required) continue;
		const int missing = std::popcount(preferred & ~flags);
		// The strict comparison lets the lower index win a tie, in keeping with Vulkan's ordering
		// of memory types.
		if (!best || missing < bestMissing) {
			best = i;
			bestMissing = missing;
		}
	}
	return best;
}

VkResult ext::vulkan::memory::createAllocator(const AllocatorCreateInfo& info, Allocator* out) {
	if (!out || !info.device || !info.physicalDevice) return VK_ERROR_INITIALIZATION_FAILED;
	auto* allocator = new MemoryAllocator{};
	allocator->info = info;
	vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &allocator->properties);
	*out = allocator;
	return VK_SUCCESS;
}

// Reports leftovers, then destroys each remembered resource before freeing its memory.
void ext::vulkan::memory::destroyAllocator(Allocator allocator) {
	if (!allocator) return;
	// totals() locks the mutex itself, so it is called without holding it.
	const auto left = totals(allocator);
	if (left.allocations)
		ZY_LOG_WARNING("{} GPU allocations ({} bytes) were never released; freeing them with the device", left.allocations, left.bytes);
	// A copy is walked because releaseMemory() erases from the live set, which would invalidate
	// the loop's iterator.
	const std::unordered_set<MemoryAllocation*> live = allocator->live;
	for (auto* allocation : live) {
		if (allocation->buffer) vkDestroyBuffer(allocator->info.device, allocation->buffer, nullptr);
		if (allocation->image) vkDestroyImage(allocator->info.device, allocation->image, nullptr);
		releaseMemory(*allocator, allocation);
	}
	delete allocator;
}

// The output handles are nulled before any work, so after a failed creation the caller holds no
// stale buffer or allocation.
VkResult ext::vulkan::memory::createBuffer(Allocator allocator, const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& allocationInfo,
	VkDeviceSize, VkBuffer* buffer, Allocation* allocation, AllocationInfo* info) {
	if (!allocator || !buffer || !allocation) return VK_ERROR_INITIALIZATION_FAILED;
	*buffer = VK_NULL_HANDLE;
	*allocation = nullptr;
	VkDevice device = allocator->info.device;
	VkResult result = vkCreateBuffer(device, &bufferInfo, nullptr, buffer);
	if (result != VK_SUCCESS) return result;
	VkMemoryRequirements requirements{};
	vkGetBufferMemoryRequirements(device, *buffer, &requirements);
	const bool deviceAddress = (allocator->info.flags & allocatorFlags::bufferDeviceAddress) &&
		(bufferInfo.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
	auto* memory = allocateMemory(*allocator, requirements, allocationInfo, deviceAddress, result);
	if (memory) result = vkBindBufferMemory(device, *buffer, memory->memory, 0);
	// Catches both a failed allocation, where memory is null, and a failed bind, where the block
	// must be given back as well.
	if (result != VK_SUCCESS) {
		if (memory) releaseMemory(*allocator, memory);
		vkDestroyBuffer(device, *buffer, nullptr);
		*buffer = VK_NULL_HANDLE;
		return result;
	}
	// Remembered so that destroyAllocator() can destroy the buffer if its owner never does.
	memory->buffer = *buffer;
	*allocation = memory;
	describeAllocation(info, *memory);
	return VK_SUCCESS;
}

// Either handle may be null, and the buffer goes before the memory it is bound to.
void ext::vulkan::memory::destroyBuffer(Allocator allocator, VkBuffer buffer, Allocation allocation) {
	if (!allocator) return;
	if (buffer) vkDestroyBuffer(allocator->info.device, buffer, nullptr);
	if (allocation) releaseMemory(*allocator, allocation);
}

// Follows the same steps and cleanup as createBuffer(), except that images never ask for
// device-address memory.
VkResult ext::vulkan::memory::createImage(Allocator allocator, const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& allocationInfo,
	VkImage* image, Allocation* allocation, AllocationInfo* info) {
	if (!allocator || !image || !allocation) return VK_ERROR_INITIALIZATION_FAILED;
	*image = VK_NULL_HANDLE;
	*allocation = nullptr;
	VkDevice device = allocator->info.device;
	VkResult result = vkCreateImage(device, &imageInfo, nullptr, image);
	if (result != VK_SUCCESS) return result;
	VkMemoryRequirements requirements{};
	vkGetImageMemoryRequirements(device, *image, &requirements);
	auto* memory = allocateMemory(*allocator, requirements, allocationInfo, false, result);
	if (memory) result = vkBindImageMemory(device, *image, memory->memory, 0);
	if (result != VK_SUCCESS) {
		if (memory) releaseMemory(*allocator, memory);
		vkDestroyImage(device, *image, nullptr);
		*image = VK_NULL_HANDLE;
		return result;
	}
	memory->image = *image;
	*allocation = memory;
	describeAllocation(info, *memory);
	return VK_SUCCESS;
}

void ext::vulkan::memory::destroyImage(Allocator allocator, VkImage image, Allocation allocation) {
	if (!allocator) return;
	if (image) vkDestroyImage(allocator->info.device, image, nullptr);
	if (allocation) releaseMemory(*allocator, allocation);
}

// Vulkan forbids mapping a block that is already mapped, so the first call maps all of it and
// later ones return the same pointer. A failed mapping leaves the count unchanged.
VkResult ext::vulkan::memory::map(Allocator allocator, Allocation allocation, void** data) {
	if (!allocator || !allocation || !data) return VK_ERROR_MEMORY_MAP_FAILED;
	std::lock_guard guard(allocator->mutex);
	if (!allocation->mapped) {
		const VkResult result = vkMapMemory(allocator->info.device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mapped);
		if (result != VK_SUCCESS) {
			allocation->mapped = nullptr;
			return result;
		}
	}
	++allocation->mapCount;
	*data = allocation->mapped;
	return VK_SUCCESS;
}

void ext::vulkan::memory::unmap(Allocator allocator, Allocation allocation) {
	if (!allocator || !allocation) return;
	std::lock_guard guard(allocator->mutex);
	// Returns if the block was not mapped or is still in use: a count of 2 drops to 1 and stays
	// mapped, while 1 drops to 0 and goes on.
	if (!allocation->mapCount || --allocation->mapCount) return;
	// Writes through a mapping of memory that is not coherent reach the GPU only when flushed.
	const auto flags = allocator->properties.memoryTypes[allocation->memoryType].propertyFlags;
	if (!(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
		VkMappedMemoryRange range{};
		range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
		range.memory = allocation->memory;
		range.size = VK_WHOLE_SIZE;
		// Flushing requires mapped memory, so it precedes the unmap. Covering the whole block
		// avoids aligning the range to the device's atom size.
		vkFlushMappedMemoryRanges(allocator->info.device, 1, &range);
	}
	vkUnmapMemory(allocator->info.device, allocation->memory);
	allocation->mapped = nullptr;
}

// Blocks and allocations come out equal, because each allocation has a block of its own.
ext::vulkan::memory::Totals ext::vulkan::memory::totals(Allocator allocator) {
	Totals totals;
	if (!allocator) return totals;
	std::lock_guard guard(allocator->mutex);
	for (const auto* allocation : allocator->live) {
		++totals.blocks;
		++totals.allocations;
		totals.bytes += allocation->size;
	}
	return totals;
}

// Returns JSON text, an empty object for a null allocator. The lock is held only for counting, and
// the formatting works on the local sums.
std::string ext::vulkan::memory::statistics(Allocator allocator, bool detailed) {
	if (!allocator) return "{}";
	std::vector<Totals> perType(allocator->properties.memoryTypeCount);
	Totals total;
	{
		std::lock_guard guard(allocator->mutex);
		for (const auto* allocation : allocator->live) {
			// Each allocation is added twice, once to its memory type and once to the grand total.
			for (auto* totals : {&perType[allocation->memoryType], &total}) {
				++totals->blocks;
				++totals->allocations;
				totals->bytes += allocation->size;
			}
		}
	}
	// Yields the fields without braces, so they can stand alone in the total or follow the other
	// fields of a type.
	const auto entry = [](const Totals& totals) {
		return fmt::format(R"("Blocks": {}, "Allocations": {}, "Bytes": {})", totals.blocks, totals.allocations, totals.bytes);
	};
	std::string types;
	for (std::uint32_t i = 0; i < perType.size(); ++i) {
		// Types without allocations are listed only in the detailed form; the index printed for
		// each type keeps the rest identifiable.
		if (!detailed && !perType[i].allocations) continue;
		const auto& type = allocator->properties.memoryTypes[i];
		if (!types.empty()) types += ", ";
		types += fmt::format(R"({{"Index": {}, "Heap": {}, "Flags": "{}", {}}})", i, type.heapIndex, memoryFlagNames(type.propertyFlags), entry(perType[i]));
	}
	return fmt::format(R"({{"Total": {{{}}}, "Types": [{}]}})", entry(total), types);
}
