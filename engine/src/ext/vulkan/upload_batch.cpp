#include <zy/ext/vulkan/upload_batch.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <zy/ext/vulkan/checkpoint.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/log.h>

namespace ext::vulkan {
	namespace {
		// Copies start at a multiple of this in their chunk.
		constexpr VkDeviceSize stagingAlignment = 16;

		VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) { return (value + alignment - 1) / alignment * alignment; }

		StagingChunk makeChunk(VkDeviceSize size) {
			StagingChunk chunk;
			chunk.size = size;
			auto info = structure<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
			info.size = size;
			info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
			info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
			AllocationCreateInfo create{};
			create.usage = MemoryUsage::CPU_ONLY;
			create.requiredFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
			AllocationInfo allocated{};
			ZY_VK_CHECK(memory::createBuffer(allocator, info, create, 0, &chunk.buffer, &chunk.allocation, &allocated));
			void* mapped = nullptr;
			ZY_VK_CHECK(memory::map(allocator, chunk.allocation, &mapped));
			chunk.mapped = static_cast<std::uint8_t*>(mapped);
			return chunk;
		}

		void freeChunk(StagingChunk& chunk) {
			if (!chunk.buffer) return;
			memory::unmap(allocator, chunk.allocation);
			memory::destroyBuffer(allocator, chunk.buffer, chunk.allocation);
			chunk = {};
		}

		// A chunk whose copies are done: kept for later batches while the ring is small, else freed.
		void giveBack(UploadBatch& batch, StagingChunk& chunk) {
			if (chunk.size == uploads::chunkSize && batch.idleChunks.size() < uploads::keptChunks) {
				chunk.used = 0;
				batch.idleChunks.push_back(chunk);
				chunk = {};
			} else {
				freeChunk(chunk);
			}
		}

		// Room for `size` bytes in the open batch: the last chunk when it has it, else an idle
		// chunk or a new one. Returns the chunk's index and the offset in it.
		std::pair<std::uint32_t, VkDeviceSize> reserveStaging(UploadBatch& batch, VkDeviceSize size) {
			if (!batch.chunks.empty()) {
				auto& last = batch.chunks.back();
				const VkDeviceSize at = alignUp(last.used, stagingAlignment);
				if (at + size <= last.size) {
					last.used = at + size;
					return {static_cast<std::uint32_t>(batch.chunks.size() - 1), at};
				}
			}
			if (size <= uploads::chunkSize && !batch.idleChunks.empty()) {
				batch.chunks.push_back(batch.idleChunks.back());
				batch.idleChunks.pop_back();
			} else {
				batch.chunks.push_back(makeChunk(std::max(size, uploads::chunkSize)));
			}
			batch.chunks.back().used = size;
			return {static_cast<std::uint32_t>(batch.chunks.size() - 1), 0};
		}

		void addCopy(UploadBatch& batch, VkBuffer target, VkDeviceSize offset, const std::uint8_t* bytes, VkDeviceSize size) {
			const auto [chunk, at] = reserveStaging(batch, size);
			std::memcpy(batch.chunks[chunk].mapped + at, bytes, size);
			batch.pending[target].push_back(static_cast<std::uint32_t>(batch.copies.size()));
			batch.anyPending.store(true, std::memory_order_release);
			batch.copies.push_back({chunk, at, target, offset, size});
		}

		// Writes the bytes of [offset, offset + size) that pending copies into `target` cover into
		// their staged bytes; calls `rest` with each piece no pending copy covers.
		template <typename Rest>
		void patchPending(UploadBatch& batch, VkBuffer target, VkDeviceSize offset, const std::uint8_t* bytes, VkDeviceSize size, Rest&& rest) {
			struct Piece {
				VkDeviceSize begin, end;
			};
			zy::stl::vector<Piece> pieces{{offset, offset + size}};
			const auto found = batch.pending.find(target);
			if (found != batch.pending.end()) {
				for (const std::uint32_t index : found->second) {
					const StagedCopy& copy = batch.copies[index];
					if (!copy.size) continue;
					const VkDeviceSize copyEnd = copy.offset + copy.size;
					zy::stl::vector<Piece> left;
					for (const Piece& piece : pieces) {
						const VkDeviceSize begin = std::max(piece.begin, copy.offset), end = std::min(piece.end, copyEnd);
						if (begin >= end) {
							left.push_back(piece);
							continue;
						}
						std::memcpy(batch.chunks[copy.chunk].mapped + copy.source + (begin - copy.offset), bytes + (begin - offset), end - begin);
						if (piece.begin < begin) left.push_back({piece.begin, begin});
						if (end < piece.end) left.push_back({end, piece.end});
					}
					pieces = std::move(left);
					if (pieces.empty()) return;
				}
			}
			for (const Piece& piece : pieces) rest(piece.begin, piece.end);
		}

		VkCommandBuffer commandBufferFor(Device& device, UploadBatch& batch) {
			if (!batch.pool) {
				auto info = structure<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
				info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
				info.queueFamilyIndex = device.queueFamilyIndices.graphics;
				ZY_VK_CHECK(vkCreateCommandPool(device.logicalDevice, &info, nullptr, &batch.pool));
			}
			VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
			if (!batch.idleCommandBuffers.empty()) {
				commandBuffer = batch.idleCommandBuffers.back();
				batch.idleCommandBuffers.pop_back();
				return commandBuffer;
			}
			auto info = structure<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
			info.commandPool = batch.pool;
			info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
			info.commandBufferCount = 1;
			ZY_VK_CHECK(vkAllocateCommandBuffers(device.logicalDevice, &info, &commandBuffer));
			return commandBuffer;
		}

		void globalBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags from, VkAccessFlags written, VkPipelineStageFlags to, VkAccessFlags access) {
			auto barrier = structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
			barrier.srcAccessMask = written;
			barrier.dstAccessMask = access;
			vkCmdPipelineBarrier(commandBuffer, from, to, 0, 1, &barrier, 0, nullptr, 0, nullptr);
		}

		// The open batch as a recorded command buffer (null when it holds no copy), moved into `work`.
		// Earlier work finishes reading and writing the buffers before the copies; the copies are
		// visible to every later stage.
		VkCommandBuffer closeBatch(Device& device, UploadBatch& batch, SubmittedWork& work) {
			const bool any = std::any_of(batch.copies.begin(), batch.copies.end(), [](const StagedCopy& copy) { return copy.size > 0; });
			if (!any) {
				// Chunks of copies all dropped go straight back.
				for (auto& chunk : batch.chunks) giveBack(batch, chunk);
				batch.chunks.clear();
				batch.copies.clear();
				batch.pending.clear();
				batch.anyPending.store(false, std::memory_order_release);
				return VK_NULL_HANDLE;
			}
			const VkCommandBuffer commandBuffer = commandBufferFor(device, batch);
			auto begin = structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
			begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
			ZY_VK_CHECK(vkBeginCommandBuffer(commandBuffer, &begin));
			device.markCommandBuffer(commandBuffer, pod::Checkpoint::GENERIC, "copyBuffer", ZY_CHECKPOINT_SITE());
			globalBarrier(commandBuffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
				VK_ACCESS_TRANSFER_WRITE_BIT);
			// Consecutive copies between the same two buffers go as one command.
			zy::stl::vector<VkBufferCopy> regions;
			for (std::size_t i = 0; i < batch.copies.size();) {
				const StagedCopy& first = batch.copies[i];
				if (!first.size) {
					++i;
					continue;
				}
				regions.clear();
				std::size_t j = i;
				for (; j < batch.copies.size(); ++j) {
					const StagedCopy& copy = batch.copies[j];
					if (!copy.size) continue;
					if (copy.chunk != first.chunk || copy.target != first.target) break;
					regions.push_back({copy.source, copy.offset, copy.size});
				}
				vkCmdCopyBuffer(commandBuffer, batch.chunks[first.chunk].buffer, first.target, static_cast<std::uint32_t>(regions.size()), regions.data());
				work.targets.push_back(first.target);
				i = j;
			}
			globalBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
				VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
			ZY_VK_CHECK(vkEndCommandBuffer(commandBuffer));

			work.commandBuffer = commandBuffer;
			work.chunks = std::move(batch.chunks);
			batch.chunks.clear();
			batch.copies.clear();
			batch.pending.clear();
			batch.anyPending.store(false, std::memory_order_release);
			return commandBuffer;
		}

		// Gives back what a finished submission held; its released buffers go to `dying`, to be
		// destroyed once the batch's lock is let go.
		void finishWork(Device& device, UploadBatch& batch, SubmittedWork& work, zy::stl::vector<Buffer>& dying) {
			for (auto& chunk : work.chunks) giveBack(batch, chunk);
			work.chunks.clear();
			if (work.commandBuffer) {
				device.releaseCheckpoints(work.commandBuffer);
				ZY_VK_CHECK(vkResetCommandBuffer(work.commandBuffer, 0));
				batch.idleCommandBuffers.push_back(work.commandBuffer);
				work.commandBuffer = VK_NULL_HANDLE;
			}
			if (work.ownsFence) device.destroyFence(work.fence);
			work.ownsFence = false;
			for (auto& buffer : work.released) dying.push_back(buffer);
			work.released.clear();
		}

		// Finishes the submissions marked done, and every earlier one to the same queue (a fence
		// signals only once everything submitted before it on its queue has finished).
		void finishDone(Device& device, UploadBatch& batch, const zy::stl::vector<bool>& done, zy::stl::vector<Buffer>& dying) {
			zy::stl::vector<bool> finished(batch.inFlight.size(), false);
			for (std::size_t i = batch.inFlight.size(); i-- > 0;) {
				if (!done[i]) continue;
				for (std::size_t k = 0; k <= i; ++k)
					if (batch.inFlight[k].queue == batch.inFlight[i].queue) finished[k] = true;
			}
			std::size_t kept = 0;
			for (std::size_t i = 0; i < batch.inFlight.size(); ++i) {
				if (finished[i]) {
					finishWork(device, batch, batch.inFlight[i], dying);
					continue;
				}
				if (kept != i) batch.inFlight[kept] = std::move(batch.inFlight[i]);
				++kept;
			}
			batch.inFlight.resize(kept);
		}

		void destroyDying(zy::stl::vector<Buffer>& dying) {
			for (auto& buffer : dying) buffer.destroy(false);
			dying.clear();
		}

		// Every submission up to the serial is done.
		void settleUpTo(Device& device, std::uint64_t upTo) {
			auto& batch = device.uploads;
			zy::stl::vector<Buffer> dying;
			{
				std::lock_guard guard(batch.mutex);
				zy::stl::vector<bool> done(batch.inFlight.size(), false);
				bool any = false;
				for (std::size_t i = 0; i < batch.inFlight.size(); ++i) any = (done[i] = batch.inFlight[i].serial <= upTo) || any;
				if (any) finishDone(device, batch, done, dying);
			}
			destroyDying(dying);
		}

		// The pending copies alone on the graphics queue, with a fence of the device's pool; false
		// when none is pending. Called with the graphics queue's lock held and without the batch's.
		bool submitAlone(Device& device, VkQueue graphics) {
			auto& batch = device.uploads;
			std::lock_guard guard(batch.mutex);
			SubmittedWork work;
			const VkCommandBuffer commandBuffer = closeBatch(device, batch, work);
			if (!commandBuffer) return false;
			const VkFence fence = device.getFence();
			auto info = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
			info.commandBufferCount = 1;
			info.pCommandBuffers = &commandBuffer;
			const VkResult result = vkQueueSubmit(graphics, 1, &info, fence);
			if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(graphics));
			ZY_VK_CHECK(result);
			device.countSubmit();
			work.queue = graphics;
			work.fence = fence;
			work.ownsFence = true;
			work.serial = ++batch.serial;
			batch.inFlight.push_back(std::move(work));
			return true;
		}

		// Waits until the device is idle, then everything submitted is done. Fences that the frame
		// loop and the one-off command buffers own are theirs to wait for and reset, so the rare
		// waits of the batch itself (read-back, a buffer destroyed under its copy, another queue's
		// work) wait for the device instead. Called without the queues' locks.
		void waitIdleAndSettle(Device& device) {
			std::uint64_t upTo = 0;
			{
				const auto held = device.lockQueues();
				// What is submitted once the queues are let go again is not done.
				upTo = uploads::serial(device);
				device.countIdleWait();
				// A lost device shows at the next submission or fence wait, which report it.
				vkDeviceWaitIdle(device.logicalDevice);
			}
			settleUpTo(device, upTo);
		}
	}
}

void ext::vulkan::uploads::stage(Device& device, VkBuffer target, VkDeviceSize offset, const void* data, VkDeviceSize size) {
	if (!target || !data || !size) return;
	auto& batch = device.uploads;
	const auto* bytes = static_cast<const std::uint8_t*>(data);
	std::lock_guard guard(batch.mutex);
	patchPending(batch, target, offset, bytes, size,
		[&](VkDeviceSize begin, VkDeviceSize end) { addCopy(batch, target, begin, bytes + (begin - offset), end - begin); });
}

void ext::vulkan::uploads::overwrite(Device& device, VkBuffer target, VkDeviceSize offset, const void* data, VkDeviceSize size) {
	if (!target || !data || !size) return;
	auto& batch = device.uploads;
	// Nothing pending at all, the usual case: no copy to patch, and no lock to take. A copy staged
	// by another thread at the same moment is ordered with this write no more than under the lock.
	if (!batch.anyPending.load(std::memory_order_acquire)) return;
	std::lock_guard guard(batch.mutex);
	if (batch.pending.find(target) == batch.pending.end()) return;
	patchPending(batch, target, offset, static_cast<const std::uint8_t*>(data), size, [](VkDeviceSize, VkDeviceSize) {});
}

void ext::vulkan::uploads::forget(Device& device, VkBuffer target) {
	if (!target) return;
	auto& batch = device.uploads;
	bool copying = false;
	{
		std::lock_guard guard(batch.mutex);
		if (const auto found = batch.pending.find(target); found != batch.pending.end()) {
			for (const std::uint32_t index : found->second) batch.copies[index].size = 0;
			batch.pending.erase(found);
			batch.anyPending.store(!batch.pending.empty(), std::memory_order_release);
		}
		for (const auto& work : batch.inFlight)
			copying = copying || std::find(work.targets.begin(), work.targets.end(), target) != work.targets.end();
	}
	// Rare: a buffer destroyed at once right after a copy into it was submitted.
	if (copying) waitIdleAndSettle(device);
}

bool ext::vulkan::uploads::pending(Device& device) {
	std::lock_guard guard(device.uploads.mutex);
	return std::any_of(device.uploads.copies.begin(), device.uploads.copies.end(), [](const StagedCopy& copy) { return copy.size > 0; });
}

VkResult ext::vulkan::uploads::submit(Device& device, VkQueue queue, const VkSubmitInfo* batches, std::uint32_t count, VkFence fence) {
	auto& batch = device.uploads;
	const VkQueue graphics = device.getQueue(GRAPHICS);
	const bool carries = queue == graphics;
	bool work = false;
	for (std::uint32_t i = 0; i < count; ++i) work = work || batches[i].commandBufferCount > 0;

	// Another family's queue cannot take the copies along: they go first on their own.
	if (!carries && work) {
		bool alone = false;
		{
			const auto graphicsHeld = device.lockQueue(graphics);
			alone = submitAlone(device, graphics);
		}
		if (alone) waitIdleAndSettle(device);
	}

	VkResult result;
	{
		const auto held = device.lockQueue(queue);
		std::lock_guard guard(batch.mutex);
		SubmittedWork submitted;
		// Without a fence nobody would see the copies done: they wait for the next submission.
		const VkCommandBuffer copies = carries && fence ? closeBatch(device, batch, submitted) : VK_NULL_HANDLE;
		constexpr std::uint32_t inlineCount = 4;
		VkSubmitInfo small[inlineCount];
		zy::stl::vector<VkSubmitInfo> large;
		VkSubmitInfo* all = small;
		const std::uint32_t total = count + (copies ? 1 : 0);
		if (total > inlineCount) {
			large.resize(total);
			all = large.data();
		}
		std::uint32_t n = 0;
		if (copies) {
			all[n] = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
			all[n].commandBufferCount = 1;
			all[n].pCommandBuffers = &copies;
			++n;
		}
		for (std::uint32_t i = 0; i < count; ++i) all[n++] = batches[i];
		result = vkQueueSubmit(queue, n, n ? all : nullptr, fence);
		device.countSubmit();
		// A failed submission is reported by the caller, which stops.
		if (result == VK_SUCCESS && fence) {
			submitted.queue = queue;
			submitted.fence = fence;
			submitted.serial = ++batch.serial;
			batch.inFlight.push_back(std::move(submitted));
		}
	}
	return result;
}

void ext::vulkan::uploads::flush(Device& device) {
	if (!device.logicalDevice) return;
	{
		const VkQueue graphics = device.getQueue(GRAPHICS);
		const auto held = device.lockQueue(graphics);
		submitAlone(device, graphics);
	}
	waitIdleAndSettle(device);
}

std::uint64_t ext::vulkan::uploads::serial(Device& device) {
	std::lock_guard guard(device.uploads.mutex);
	return device.uploads.serial;
}

void ext::vulkan::uploads::settle(Device& device, const VkFence* fences, std::uint32_t count, std::uint64_t upTo) {
	auto& batch = device.uploads;
	zy::stl::vector<Buffer> dying;
	{
		std::lock_guard guard(batch.mutex);
		if (batch.inFlight.empty()) return;
		zy::stl::vector<bool> done(batch.inFlight.size(), false);
		bool any = false;
		for (std::size_t i = 0; i < batch.inFlight.size(); ++i) {
			const auto& work = batch.inFlight[i];
			if (work.serial > upTo) continue;
			done[i] = std::find(fences, fences + count, work.fence) != fences + count;
			any = any || done[i];
		}
		if (any) finishDone(device, batch, done, dying);
	}
	destroyDying(dying);
}

void ext::vulkan::uploads::settleAll(Device& device) { settleUpTo(device, serial(device)); }

void ext::vulkan::uploads::retire(Device& device, zy::stl::vector<Buffer>&& buffers) {
	if (buffers.empty()) return;
	auto& batch = device.uploads;
	{
		std::lock_guard guard(batch.mutex);
		if (!batch.inFlight.empty()) {
			auto& newest = batch.inFlight.back().released;
			newest.insert(newest.end(), buffers.begin(), buffers.end());
			buffers.clear();
			return;
		}
	}
	destroyDying(buffers);
}

void ext::vulkan::uploads::trim(Device& device) {
	auto& batch = device.uploads;
	std::lock_guard guard(batch.mutex);
	for (auto& chunk : batch.idleChunks) freeChunk(chunk);
	batch.idleChunks.clear();
	if (batch.pool && !batch.idleCommandBuffers.empty())
		vkFreeCommandBuffers(device.logicalDevice, batch.pool, static_cast<std::uint32_t>(batch.idleCommandBuffers.size()), batch.idleCommandBuffers.data());
	batch.idleCommandBuffers.clear();
}

void ext::vulkan::uploads::destroy(Device& device) {
	settleAll(device);
	auto& batch = device.uploads;
	{
		std::lock_guard guard(batch.mutex);
		for (auto& chunk : batch.chunks) freeChunk(chunk);
		batch.chunks.clear();
		batch.copies.clear();
		batch.pending.clear();
		batch.anyPending.store(false, std::memory_order_release);
	}
	trim(device);
	std::lock_guard guard(batch.mutex);
	if (batch.pool) vkDestroyCommandPool(device.logicalDevice, batch.pool, nullptr);
	batch.pool = VK_NULL_HANDLE;
	batch.serial = 0;
}
