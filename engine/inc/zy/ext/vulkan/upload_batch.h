#pragma once
// Staged copies into GPU buffers, gathered per device into one batch that rides ahead of the next
// submission to the graphics queue. A staged update costs a copy into persistently mapped host
// memory: nothing is submitted and nothing waits for it. Every submission of the renderer goes
// through `uploads::submit`, which puts the pending copies first (behind a barrier that lets
// earlier reads of the buffers finish, and ahead of one that makes the copies visible to every
// later stage), so the work submitted with it and after it reads the new bytes.
//
// The staging memory, the batch's command buffer and the buffers released meanwhile are kept
// until the fence of the submission that carried them (or of a later submission to the same
// queue) has been waited for through `Device::waitForFences`, as the frame loop waits for its own
// fences every frame. The batch never looks at those fences itself: their owners reset them.

#include <atomic>
#include <cstdint>
#include <mutex>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	// Host-visible, coherent memory mapped for its whole life; copies read from it.
	struct StagingChunk {
		VkBuffer buffer = VK_NULL_HANDLE;
		Allocation allocation = nullptr;
		std::uint8_t* mapped = nullptr;
		VkDeviceSize size = 0;
		// Bytes handed out since the chunk was last recycled.
		VkDeviceSize used = 0;
	};

	// One copy of the open batch: bytes of a chunk into a buffer. Pending copies into one buffer
	// never overlap: a later update of bytes already pending rewrites their staged bytes instead.
	struct StagedCopy {
		std::uint32_t chunk = 0;  // index into the open batch's chunks
		VkDeviceSize source = 0;
		VkBuffer target = VK_NULL_HANDLE;
		VkDeviceSize offset = 0;
		VkDeviceSize size = 0;  // 0: dropped (its buffer was destroyed before the batch left)
	};

	// One submission that went through `uploads::submit` and has not been seen finished: what
	// must live until then.
	struct SubmittedWork {
		VkQueue queue = VK_NULL_HANDLE;
		VkFence fence = VK_NULL_HANDLE;
		// A fence of the device's pool taken for the submission (returned when it is seen signalled).
		bool ownsFence = false;
		// Order of submission across the device; later submissions to one queue finish after it.
		std::uint64_t serial = 0;
		// The batch it carried, if any.
		VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
		zy::stl::vector<StagingChunk> chunks;
		zy::stl::vector<VkBuffer> targets;
		// Buffers released before the submission that might still be read by it.
		zy::stl::vector<Buffer> released;
	};

	// The device's batch; every member but `anyPending` is guarded by `mutex`, which any thread
	// may take to stage.
	struct UploadBatch {
		std::mutex mutex;
		// Of the graphics family, for the batch's command buffers alone.
		VkCommandPool pool = VK_NULL_HANDLE;
		// The open batch: chunks written since the last submission and the copies out of them.
		zy::stl::vector<StagingChunk> chunks;
		zy::stl::vector<StagedCopy> copies;
		// Indices into `copies` of each buffer's pending copies.
		zy::stl::unordered_map<VkBuffer, zy::stl::vector<std::uint32_t>> pending;
		// Whether `pending` holds any buffer; written with `mutex` held, read without it by a write
		// through a mapping, which mostly finds no pending copy to patch and so skips the lock.
		std::atomic<bool> anyPending{false};
		// Oldest first.
		zy::stl::vector<SubmittedWork> inFlight;
		zy::stl::vector<StagingChunk> idleChunks;
		zy::stl::vector<VkCommandBuffer> idleCommandBuffers;
		std::uint64_t serial = 0;
	};

	namespace uploads {
		// Bytes of a chunk of the ring; an upload larger than this gets a chunk of its own, freed
		// once its copy is done.
		inline constexpr VkDeviceSize chunkSize = VkDeviceSize{1} << 20;
		// Idle chunks kept for later batches; more are freed.
		inline constexpr std::size_t keptChunks = 8;

		// Copies `size` bytes into staging memory and adds a copy of them to `offset` of `target`
		// (made with the transfer-destination usage) to the open batch. Any thread.
		void stage(Device& device, VkBuffer target, VkDeviceSize offset, const void* data, VkDeviceSize size);
		// Bytes written to `target` through a mapping: the pending copies of the same bytes take
		// them too, so that they do not land over the newer bytes later.
		void overwrite(Device& device, VkBuffer target, VkDeviceSize offset, const void* data, VkDeviceSize size);
		// Before `target` is destroyed at once: its pending copies are dropped, and a submitted
		// copy into it is waited for (the device idle).
		void forget(Device& device, VkBuffer target);
		// Whether copies are waiting for a submission.
		bool pending(Device& device);

		// vkQueueSubmit of `count` batches with `fence`, the pending copies ahead of them when
		// `queue` is the graphics queue and there is a fence. A submission with work to another
		// queue first submits the copies alone to the graphics queue and waits for the device (no
		// frame does so). Takes the queue's lock; counts the submission.
		VkResult submit(Device& device, VkQueue queue, const VkSubmitInfo* batches, std::uint32_t count, VkFence fence);
		// Submits what is pending and waits for the device: before the host reads what copies
		// wrote, and in tests.
		void flush(Device& device);

		// The serial of the last submission so far; waits take it before they wait.
		std::uint64_t serial(Device& device);
		// The fences were waited for successfully: what went with them no later than `upTo` is done.
		void settle(Device& device, const VkFence* fences, std::uint32_t count, std::uint64_t upTo);
		// The device was idle: everything submitted is done.
		void settleAll(Device& device);
		// Buffers released during a frame, destroyed once every submission made so far is done.
		void retire(Device& device, zy::stl::vector<Buffer>&& buffers);
		// Frees the idle staging chunks and command buffers.
		void trim(Device& device);
		// Frees everything (the device is idle): the open batch is dropped unsubmitted.
		void destroy(Device& device);
	}
}
