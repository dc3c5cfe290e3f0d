#pragma once

#include <cstdint>
#include <mutex>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/buffer.h>

namespace ext::vulkan {
	struct Device;

	// One bottom- or top-level acceleration structure of a graphic. A plain record: copies share
	// the handle and the destructor frees nothing.
	struct AccelerationStructure {
		VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
		std::uint64_t deviceAddress = 0;
		// Non-owning view of the graphic's backing buffer at the structure's offset.
		Buffer buffer;
		// Bottom level: the instance of the draw command it was built for (0 for a whole mesh),
		// an index into the instance list of the top-level build.
		std::uint64_t instanceID = 0;
		// Does not own the structure: destroying it leaves the structure alone.
		bool aliased = false;
	};

	// The scratch memory of every build. One build uses it at a time: take a ScratchLease.
	extern Buffer scratchBuffer;

	// The shared scratch buffer held for one build, from growing it until that build's submission
	// has completed: another build on another thread waits at its lease instead of growing or
	// overwriting the memory under a build in flight. Release it (or let it go) only after the
	// build's command buffer was flushed and waited for.
	class ScratchLease {
	public:
		ScratchLease();
		// Grows the scratch buffer to at least `size` bytes aligned to `alignment` (re-created when
		// too small) and returns its device address.
		VkDeviceAddress grow(Device& device, VkDeviceSize size, VkDeviceSize alignment);
		// Ends the lease early (after the submission completed).
		void release();
		bool held() const { return lock.owns_lock(); }

	private:
		std::unique_lock<std::mutex> lock;
	};

	namespace accelerationStructure {
		// Structures are placed in their backing buffers at multiples of this.
		constexpr VkDeviceSize placement = 256;
		constexpr VkDeviceSize roundUp(VkDeviceSize size) { return (size + placement - 1) / placement * placement; }

		// Whether the device can build acceleration structures: the extension is enabled and its
		// commands were found.
		bool supported(const Device& device);
		// The same, logging one ERROR per device that ray tracing is not available (later
		// requests on that device return false quietly, so a per-frame caller does not flood
		// the log).
		bool require(const Device& device, const char* request);

		// Destroys the structure now unless the record is an alias; the record is emptied.
		void destroy(Device& device, AccelerationStructure& structure);
		// Hands the structure to the device's transient record: it is destroyed after the frame,
		// once command buffers that may still trace against it are done.
		void release(Device& device, AccelerationStructure& structure);
	}
}
