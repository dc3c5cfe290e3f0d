#pragma once

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	// A GPU buffer and its memory. A plain record: copies share the handles, the destructor
	// frees nothing, and exactly one copy (the owner) releases them through `destroy`.
	struct Buffer {
		// A non-owning copy: destroy leaves the buffer alone.
		bool aliased = false;
		Device* device = nullptr;
		VkBuffer buffer = VK_NULL_HANDLE;
		// The whole buffer from offset 0 once created.
		VkDescriptorBufferInfo descriptor{};
		// Minimum alignment handed to the allocator; 0 adds none.
		VkDeviceSize alignment = 0;
		// Cached by getAddress; 0 until fetched.
		VkDeviceAddress deviceAddress = 0;
		void* mapped = nullptr;
		// As created, including the transfer-destination bit of staged buffers.
		VkBufferUsageFlags usage = 0;
		// As requested; passed again when the buffer is re-created.
		VkMemoryPropertyFlags memoryProperties = 0;
		Allocation allocation = nullptr;
		AllocationInfo allocationInfo{};
		// Bytes of the created buffer: what an upload may fill. The memory behind it may be larger.
		VkDeviceSize size = 0;
		[[no_unique_address]] descriptorSources::Mark mark;

		// Stores the device and the alignment; creates nothing.
		void initialize(Device& device, VkDeviceSize alignment);
		// Creates a buffer of `length` bytes (transfer destination too when staged) and uploads
		// `data` when given. Returns what the upload returned.
		bool initialize(const void* data, VkDeviceSize length, VkBufferUsageFlags usage,
			VkMemoryPropertyFlags memoryProperties = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, bool stage = settings::defaultStageBuffers);

		// Uploads `length` bytes at offset 0, through a staging buffer and a transfer command
		// buffer or through a mapping. An upload larger than the buffer re-creates it at the new
		// size (the old one is released after the frame) and returns true: every descriptor that
		// refers to the buffer must then be written again.
		bool update(const void* data, VkDeviceSize length, bool stage = settings::defaultStageBuffers) const;

		// The whole buffer mapped (cached in `mapped`).
		void* map(VkDeviceSize size = VK_WHOLE_SIZE, VkDeviceSize offset = 0);
		void unmap();

		// The buffer's device address, fetched once and cached.
		VkDeviceAddress getAddress();
		VkDeviceAddress getAddress() const;

		Buffer alias() const;
		// Becomes a non-owning copy of `other`; what this record held is not released.
		void aliasBuffer(const Buffer& other);
		void swap(Buffer& other);
		void updateDescriptor(VkDeviceSize range = VK_WHOLE_SIZE, VkDeviceSize offset = 0);

		// Releases the buffer now, or after the current frame through the device's transient
		// record. The record keeps its settings (device, alignment, usage, memory properties) so
		// that it can be created again; aliases and empty records are left alone.
		void destroy(bool defer = settings::defaultDeferBufferDestroy);

		// Creates `buffer` and its memory from the create record.
		VkResult allocate(VkBufferCreateInfo info);
	};

	// A list of buffers with a default device and alignment; buffers are known by their index.
	struct Buffers {
		VkDeviceSize alignment = 0;
		zy::stl::vector<Buffer> buffers;
		Device* device = nullptr;

		void initialize(Device& device);
		// Appends and creates a buffer; returns its index.
		std::size_t initializeBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage,
			VkMemoryPropertyFlags memoryProperties = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, bool stage = settings::defaultStageBuffers);
		bool updateBuffer(const void* data, VkDeviceSize length, const Buffer& buffer, bool stage = settings::defaultStageBuffers) const;
		// An index past the end is a range error (std::out_of_range).
		bool updateBuffer(const void* data, VkDeviceSize length, std::size_t index, bool stage = settings::defaultStageBuffers) const;
		// Destroys every owning buffer and empties the list.
		void destroy(bool defer = settings::defaultDeferBufferDestroy);
	};
}
