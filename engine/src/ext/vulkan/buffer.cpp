/*
 * Creates, fills, maps and frees Vulkan buffers, and keeps them in indexed lists. Contents go in
 * through update, which either stages a copy or writes through a mapping, and which replaces a
 * buffer too small for the data. Destruction is either immediate or deferred to the device's
 * transient list, and an alias shares the handles but leaves freeing them to the original. A true
 * result from update means the buffer was re-created, so handles, addresses and descriptors taken
 * earlier are stale.
 */
#include <zy/ext/vulkan/buffer.h>

#include <cstring>
#include <utility>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/log.h>

void ext::vulkan::Buffer::initialize(Device& owner, VkDeviceSize minimumAlignment) {
	device = &owner;
	alignment = minimumAlignment;
}

bool ext::vulkan::Buffer::initialize(const void* data, VkDeviceSize length, VkBufferUsageFlags usageFlags, VkMemoryPropertyFlags properties,
	bool stage) {
	if (!device) device = &ext::vulkan::device;
	// Staged data arrives by a transfer command, which Vulkan allows only into buffers created
	// with this usage.
	if (stage) usageFlags |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	if (const VkResult result = device->createBuffer(nullptr, length, usageFlags, properties, *this); result != VK_SUCCESS) {
		ZY_LOG_ERROR("{}", errorString(result));
		stop();
	}
	const bool recreated = data && length ? update(data, length, stage) : false;
	// Kept because update passes it back here when it must re-create the buffer, with the transfer
	// bit already included.
	usage = usageFlags;
	return recreated;
}

bool ext::vulkan::Buffer::update(const void* data, VkDeviceSize length, bool stage) const {
	// Re-creation and the mapping change the record even through a read-only reference.
	auto& self = const_cast<Buffer&>(*this);
	if (!length || !buffer) return false;
	// The created buffer's size, not its memory's: a copy past it would write outside the buffer.
	if (length > size) {
		// Buffers that start small and grow as their records come (the graph storage's) do this
		// as a matter of course: nothing for the user to act on.
		ZY_LOG_DEBUG("Buffer update of {} exceeds buffer size of {}", length, size);
		// Deferred, since submitted work may still read the old buffer. destroy leaves usage,
		// memoryProperties, device and alignment alone, so the next call can rebuild from them.
		// With null data and 256 bytes asked of a 64-byte buffer, a 256-byte one is created
		// without contents and true is returned.
		self.destroy(true);
		self.initialize(data, length, usage, memoryProperties, stage);
		return true;
	}
	if (!data) return false;

	Device& owner = device ? *device : ext::vulkan::device;
	// Copied into the device's staging ring; the copy goes with the next graphics submission.
	if (stage) {
		uploads::stage(owner, buffer, 0, data, length);
		return false;
	}
	// Copies still pending would land over these bytes later.
	uploads::overwrite(owner, buffer, 0, data, length);
	std::memcpy(self.map(), data, length);
	self.unmap();
	return false;
}

// Both arguments are ignored, and a repeated call returns the pointer already held. Calls are not
// counted, so one unmap ends the mapping for everyone who called map.
void* ext::vulkan::Buffer::map(VkDeviceSize, VkDeviceSize) {
	if (mapped) return mapped;
	ZY_VK_CHECK(memory::map(allocator, allocation, &mapped));
	return mapped;
}

void ext::vulkan::Buffer::unmap() {
	if (!mapped) return;
	memory::unmap(allocator, allocation);
	mapped = nullptr;
}

namespace {
	VkDeviceAddress fetchBufferAddress(const ext::vulkan::Buffer& buffer) {
		// Without buffer-address support on the device there is no entry point to ask.
		if (!ext::vulkan::vkGetBufferDeviceAddressKHR) {
			ZY_LOG_ERROR("Buffer device addresses are not enabled on this device");
			return 0;
		}
		VkBufferDeviceAddressInfo info{};
		info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
		info.buffer = buffer.buffer;
		const auto& owner = buffer.device ? *buffer.device : ext::vulkan::device;
		return ext::vulkan::vkGetBufferDeviceAddressKHR(owner.logicalDevice, &info);
	}
}

VkDeviceAddress ext::vulkan::Buffer::getAddress() {
	// Zero means not fetched yet, so a failed fetch is tried again; destroy resets it, since a new
	// buffer has its own address.
	if (!deviceAddress) deviceAddress = fetchBufferAddress(*this);
	return deviceAddress;
}

VkDeviceAddress ext::vulkan::Buffer::getAddress() const { return fetchBufferAddress(*this); }

ext::vulkan::Buffer ext::vulkan::Buffer::alias() const {
	Buffer copy = *this;
	copy.aliased = true;
	return copy;
}

void ext::vulkan::Buffer::aliasBuffer(const Buffer& other) { *this = other.alias(); }

void ext::vulkan::Buffer::swap(Buffer& other) { std::swap(*this, other); }

void ext::vulkan::Buffer::updateDescriptor(VkDeviceSize range, VkDeviceSize offset) {
	descriptor = {buffer, offset, range};
	descriptorSources::changed();
}

void ext::vulkan::Buffer::destroy(bool defer) {
	if (!device || aliased) return;
	if (buffer) {
		if (defer) {
			std::lock_guard guard(ext::vulkan::mutex);
			// The pushed copy takes over the handles before the fields below are cleared;
			// Device::destroy calls destroy(false) on what is still in this list.
			device->transient.buffers.push_back(*this);
		} else {
			uploads::forget(*device, buffer);
			memory::destroyBuffer(allocator, buffer, allocation);
		}
	}
	buffer = VK_NULL_HANDLE;
	descriptor = {};
	descriptorSources::changed();
	deviceAddress = 0;
	mapped = nullptr;
	allocation = nullptr;
	allocationInfo = {};
	size = 0;
}

VkResult ext::vulkan::Buffer::allocate(VkBufferCreateInfo info) {
	AllocationCreateInfo create{};
	// An index or vertex buffer asks for GPU-only memory even when other bits are set: VERTEX |
	// TRANSFER_DST gives GPU_ONLY, a uniform buffer alone CPU_TO_GPU.
	create.usage = info.usage & (VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ? MemoryUsage::GPU_ONLY : MemoryUsage::CPU_TO_GPU;
	create.preferredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
	const VkResult result = memory::createBuffer(ext::vulkan::allocator, info, create, alignment, &buffer, &allocation, &allocationInfo);
	size = result == VK_SUCCESS ? info.size : 0;
	return result;
}

void ext::vulkan::Buffers::initialize(Device& owner) { device = &owner; }

std::size_t ext::vulkan::Buffers::initializeBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage,
	VkMemoryPropertyFlags memoryProperties, bool stage) {
	const std::size_t index = buffers.size();
	auto& buffer = buffers.emplace_back();
	buffer.device = device;
	buffer.alignment = alignment;
	buffer.initialize(data, length, usage, memoryProperties, stage);
	return index;
}

bool ext::vulkan::Buffers::updateBuffer(const void* data, VkDeviceSize length, const Buffer& buffer, bool stage) const {
	return buffer.update(data, length, stage);
}

bool ext::vulkan::Buffers::updateBuffer(const void* data, VkDeviceSize length, std::size_t index, bool stage) const {
	return buffers.at(index).update(data, length, stage);
}

void ext::vulkan::Buffers::destroy(bool defer) {
	for (auto& buffer : buffers) buffer.destroy(defer);
	buffers.clear();
}
