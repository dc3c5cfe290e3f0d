// Command pools, queues, one-off command buffers, fences and the transient record of the device.
#include <zy/ext/vulkan/device.h>

#include <algorithm>
#include <cstring>

#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/log.h>

namespace ext::vulkan {
	namespace {
		// Returns the per-thread pool store of a queue kind, or null for a kind without one.
		// PRESENT is such a kind: it has a queue store and a family below, but no pools, so
		// getCommandPool reports it as an error.
		zy::ThreadUnique<VkCommandPool>* poolStore(Device& device, QueueEnum kind) {
			switch (kind) {
				case GRAPHICS: return &device.commandPool.graphics;
				case COMPUTE: return &device.commandPool.compute;
				case TRANSFER: return &device.commandPool.transfer;
				default: return nullptr;
			}
		}

		zy::ThreadUnique<VkQueue>* queueStore(Device& device, QueueEnum kind) {
			switch (kind) {
				case GRAPHICS: return &device.queues.graphics;
				case PRESENT: return &device.queues.present;
				case COMPUTE: return &device.queues.compute;
				case TRANSFER: return &device.queues.transfer;
				default: return nullptr;
			}
		}

		// An unlisted kind falls through to the transfer family here instead of yielding null.
		// Callers look up the store first, so a kind without one has been reported before this
		// runs.
		std::uint32_t queueFamilyOf(const Device& device, QueueEnum kind) {
			switch (kind) {
				case GRAPHICS: return device.queueFamilyIndices.graphics;
				case PRESENT: return device.queueFamilyIndices.present;
				case COMPUTE: return device.queueFamilyIndices.compute;
				default: return device.queueFamilyIndices.transfer;
			}
		}
	}
}

VkCommandPool ext::vulkan::Device::getCommandPool(QueueEnum kind) { return getCommandPool(kind, std::this_thread::get_id()); }

// Creates the pool for one thread and queue kind on first use and returns the same handle
// afterwards. Passing another thread's id reaches that thread's pool, which freeing its buffers
// from here depends on.
VkCommandPool ext::vulkan::Device::getCommandPool(QueueEnum kind, std::thread::id thread) {
	auto* store = poolStore(*this, kind);
	if (!store) {
		ZY_LOG_ERROR("Assert failed: {}", "commandPool");
		stop();
	}
	// The thread's lock makes the look-up and a missing pool's creation one step.
	auto guard = store->guardMutex(thread);
	// A reference into the store, so the handle that vkCreateCommandPool writes below is kept for
	// the next call.
	auto& pool = store->get(thread);
	if (pool) return pool;
	VkCommandPoolCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
	// Lets one command buffer be reset without resetting the whole pool.
	info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
	info.queueFamilyIndex = queueFamilyOf(*this, kind);
	if (vkCreateCommandPool(logicalDevice, &info, nullptr, &pool) != VK_SUCCESS) {
		ZY_LOG_ERROR("Vulkan error: failed to create command pool for graphics!");
		stop();
	}
	return pool;
}

VkQueue ext::vulkan::Device::getQueue(QueueEnum kind) { return getQueue(kind, std::this_thread::get_id()); }

VkQueue ext::vulkan::Device::getQueue(QueueEnum kind, std::thread::id thread) {
	auto* store = queueStore(*this, kind);
	if (!store) {
		ZY_LOG_ERROR("Assert failed: {}", "commandPool");
		stop();
	}
	auto guard = store->guardMutex(thread);
	auto& queue = store->get(thread);
	// Whichever thread asks gets index 0 of the family, so the per-thread entries hold the same
	// VkQueue, as do kinds that share a family. Hence lockQueue keys its mutexes by handle and not
	// by kind or thread.
	if (!queue) vkGetDeviceQueue(logicalDevice, queueFamilyOf(*this, kind), 0, &queue);
	return queue;
}

VkCommandBuffer ext::vulkan::Device::createCommandBuffer(VkCommandBufferLevel level, QueueEnum kind, bool begin) {
	const auto thread = std::this_thread::get_id();
	VkCommandBufferAllocateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
	// Fetched ahead of the guard below, because getCommandPool takes and releases the same
	// thread's lock itself.
	info.commandPool = getCommandPool(kind, thread);
	info.level = level;
	info.commandBufferCount = 1;
	VkCommandBuffer handle = VK_NULL_HANDLE;
	{
		auto guard = poolStore(*this, kind)->guardMutex(thread);
		ZY_VK_CHECK(vkAllocateCommandBuffers(logicalDevice, &info, &handle));
	}
	// Without begin the buffer comes back in its initial state: the caller has to begin it, and no
	// BEGIN checkpoint is recorded.
	if (!begin) return handle;
	VkCommandBufferBeginInfo beginInfo{};
	beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
	ZY_VK_CHECK(vkBeginCommandBuffer(handle, &beginInfo));
	if (settings::validation::checkpoints) markCommandBuffer(handle, pod::Checkpoint::BEGIN, "begin", ZY_CHECKPOINT_SITE());
	return handle;
}

// Hands out a primary buffer that is already recording, along with what flushCommandBuffer needs
// later: whether to wait, the queue kind, and the calling thread, whose pool the handle came from.
ext::vulkan::CommandBuffer ext::vulkan::Device::fetchCommandBuffer(QueueEnum kind, bool immediate) {
	return {immediate, kind, createCommandBuffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY, kind, true), std::this_thread::get_id()};
}

// The queue, the parking entry and the pool are those of the thread that fetched the command
// buffer, whichever thread flushes it.
void ext::vulkan::Device::flushCommandBuffer(CommandBuffer& commandBuffer) {
	const VkCommandBuffer handle = commandBuffer.handle;
	const QueueEnum kind = commandBuffer.queue;
	const auto thread = commandBuffer.threadId;
	if (!handle) return;
	// Has to precede vkEndCommandBuffer, since the marker is itself a recorded command.
	if (settings::validation::checkpoints) markCommandBuffer(handle, pod::Checkpoint::END, "end", ZY_CHECKPOINT_SITE());
	ZY_VK_CHECK(vkEndCommandBuffer(handle));

	const VkFence fence = getFence();
	const VkQueue queue = getQueue(kind, thread);
	VkSubmitInfo submit = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
	submit.commandBufferCount = 1;
	submit.pCommandBuffers = &handle;
	// Buffer copies staged so far go ahead of it.
	const VkResult submitted = uploads::submit(*this, queue, &submit, 1, fence);
	if (submitted == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(queue));
	ZY_VK_CHECK(submitted);

	// On the deferred path the handle and its fence are pushed side by side and left alone, as the
	// device may still be executing. Neither may be recycled before the fence signals.
	if (!commandBuffer.immediate) {
		std::lock_guard guard(ext::vulkan::mutex);
		auto& entry = transient.commandBuffers[kind][thread];
		entry.commandBuffers.push_back(handle);
		entry.fences.push_back(fence);
		return;
	}

	const VkResult result = waitForFences(1, &fence, settings::defaultTimeout, FenceWait::other);
	if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(queue));
	ZY_VK_CHECK(result);
	// Cleanup follows the wait because a fence can't be reset, nor a command buffer freed, while
	// its submission is pending. The checkpoints were also given to the device as marker pointers.
	releaseCheckpoints(handle);
	destroyFence(fence);
	freeCommandBuffers(kind, thread, &handle, 1);
}

void ext::vulkan::Device::flushCommandBuffer(VkCommandBuffer commandBuffer, QueueEnum kind, bool wait) {
	// The caller's thread id stands in for the fetching one, so the buffer must come from the
	// calling thread's own pool of this kind.
	CommandBuffer record{wait, kind, commandBuffer, std::this_thread::get_id()};
	flushCommandBuffer(record);
}

pod::Checkpoint* ext::vulkan::Device::markCommandBuffer(VkCommandBuffer commandBuffer, pod::Checkpoint::Type type, const std::string& name,
	const std::string& info) {
	if (!settings::validation::checkpoints) return nullptr;
	std::lock_guard guard(locks.checkpoints);
	auto& newest = checkpoints[commandBuffer];
	// Each mark is built on the previous newest one and replaces it in the map: after BEGIN and
	// END the entry is END, allocated with BEGIN as its predecessor.
	newest = zy::checkpoint::allocate(type, name, info, newest);
	// With a null function pointer the device gets no marker, but the host-side record is still
	// kept.
	if (vkCmdSetCheckpointNV) vkCmdSetCheckpointNV(commandBuffer, newest);
	return newest;
}

pod::Checkpoint* ext::vulkan::Device::markCommandBuffer(CommandBuffer& commandBuffer, pod::Checkpoint::Type type, const std::string& name,
	const std::string& info) {
	return markCommandBuffer(commandBuffer.handle, type, name, info);
}

void ext::vulkan::Device::freeCommandBuffers(QueueEnum kind, std::thread::id thread, const VkCommandBuffer* commandBuffers, std::uint32_t count) {
	if (!count) return;
	const VkCommandPool pool = getCommandPool(kind, thread);
	// The pool's owner may be allocating from it at this moment.
	auto guard = poolStore(*this, kind)->guardMutex(thread);
	vkFreeCommandBuffers(logicalDevice, pool, count, commandBuffers);
}

void ext::vulkan::Device::releaseCheckpoints(VkCommandBuffer commandBuffer) {
	std::lock_guard guard(locks.checkpoints);
	const auto found = checkpoints.find(commandBuffer);
	// A buffer that was never marked has no entry, so flushCommandBuffer can call this even with
	// checkpoints switched off.
	if (found == checkpoints.end()) return;
	zy::checkpoint::deallocate(found->second);
	checkpoints.erase(found);
}

VkResult ext::vulkan::Device::waitForFences(std::uint32_t count, const VkFence* fences, std::uint64_t timeout, FenceWait kind) {
	if (!count) return VK_SUCCESS;
	// A zero timeout merely polls the fences, so it isn't counted as a wait.
	if (timeout) (kind == FenceWait::frame ? traffic.frameWaits : traffic.otherWaits).fetch_add(1, std::memory_order_relaxed);
	// Taken before the wait: a submission made meanwhile may have reused a fence.
	const std::uint64_t upTo = uploads::serial(*this);
	const VkResult result = vkWaitForFences(logicalDevice, count, fences, VK_TRUE, timeout);
	// Skipped on VK_TIMEOUT, when some fence may still be unsignaled. If the serial read 7 before
	// the wait and submission 8 arrived during it, settle is still told 7.
	if (result == VK_SUCCESS) uploads::settle(*this, fences, count, upTo);
	return result;
}

// Each exchange reads and clears a counter in one step, so a concurrent increment lands in this
// frame or the next and isn't lost. With 5 submits counted, lastSubmits becomes 5 and submits
// restarts at 0.
void ext::vulkan::Device::endFrame() {
	traffic.lastSubmits.store(traffic.submits.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
	traffic.lastFrameWaits.store(traffic.frameWaits.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
	traffic.lastOtherWaits.store(traffic.otherWaits.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

ext::vulkan::QueueTraffic ext::vulkan::Device::lastFrame() const {
	return {traffic.lastSubmits.load(std::memory_order_relaxed), traffic.lastFrameWaits.load(std::memory_order_relaxed),
		traffic.lastOtherWaits.load(std::memory_order_relaxed)};
}

// Prefers a recycled fence. Either source yields an unsignaled one: destroyFence resets before
// parking, and creation leaves out the signaled flag.
VkFence ext::vulkan::Device::getFence() {
	std::lock_guard guard(locks.fences);
	if (!fences.empty()) {
		const VkFence fence = fences.back();
		fences.pop_back();
		return fence;
	}
	VkFenceCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
	VkFence fence = VK_NULL_HANDLE;
	ZY_VK_CHECK(vkCreateFence(logicalDevice, &info, nullptr, &fence));
	return fence;
}

// Parks the fence for reuse instead of destroying it. Resetting before the push keeps another
// thread from taking a fence that still reads as signaled.
void ext::vulkan::Device::destroyFence(VkFence fence) {
	ZY_VK_CHECK(vkResetFences(logicalDevice, 1, &fence));
	std::lock_guard guard(locks.fences);
	fences.push_back(fence);
}

ext::vulkan::Buffer ext::vulkan::Device::createStagingBuffer(const void* data, VkDeviceSize size) {
	return createBuffer(data, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}

// An immediate flush has already waited, so destroy gets false. After a deferred one it gets true,
// since the copy may still be reading the buffer. Call this after the flush.
void ext::vulkan::Device::releaseStaging(Buffer& staging, const CommandBuffer& flushed) { staging.destroy(!flushed.immediate); }

ext::vulkan::Buffer ext::vulkan::Device::fetchTransientBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage,
	VkMemoryPropertyFlags memoryProperties) {
	// Held to the end, as buffer refers into the shared transient list while it is being filled
	// in.
	std::lock_guard guard(ext::vulkan::mutex);
	auto& buffer = transient.buffers.emplace_back();
	buffer.device = this;
	buffer.usage = usage;
	buffer.memoryProperties = memoryProperties;
	VkBufferCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
	info.size = size;
	info.usage = usage;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	ZY_VK_CHECK(buffer.allocate(info));
	// Null data leaves the contents undefined; otherwise memoryProperties must include
	// host-visible memory, because the bytes go through a mapping.
	if (data) {
		std::memcpy(buffer.map(), data, size);
		buffer.unmap();
	}
	buffer.updateDescriptor(VK_WHOLE_SIZE, 0);
	return buffer.alias();
}

// Returns an allocation failure to the caller. By then out already carries its device, usage and
// memory properties, but no data or descriptor.
VkResult ext::vulkan::Device::createBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage, VkMemoryPropertyFlags memoryProperties,
	Buffer& out) {
	out.memoryProperties = memoryProperties;
	out.device = this;
	out.usage = usage;
	VkBufferCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
	info.size = length;
	info.usage = usage;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	if (const VkResult result = out.allocate(info); result != VK_SUCCESS) return result;
	if (data) {
		std::memcpy(out.map(), data, length);
		out.unmap();
	}
	out.updateDescriptor(VK_WHOLE_SIZE, 0);
	return VK_SUCCESS;
}

ext::vulkan::Buffer ext::vulkan::Device::createBuffer(const void* data, VkDeviceSize length, VkBufferUsageFlags usage,
	VkMemoryPropertyFlags memoryProperties) {
	Buffer buffer;
	createBuffer(data, length, usage, memoryProperties, buffer);
	return buffer;
}

// The map's lock covers just the look-up; the queue's own mutex is taken after it is released, so
// waiting for a busy queue doesn't hold up threads using others. The queue stays locked for as
// long as the caller keeps the result.
std::unique_lock<std::mutex> ext::vulkan::Device::lockQueue(VkQueue queue) {
	std::mutex* lock;
	{
		std::lock_guard guard(locks.queues);
		auto& entry = locks.queue[queue];
		// Held by pointer, so the mutex keeps its address when the map changes.
		if (!entry) entry = std::make_unique<std::mutex>();
		lock = entry.get();
	}
	return std::unique_lock<std::mutex>(*lock);
}

std::vector<std::unique_lock<std::mutex>> ext::vulkan::Device::lockQueues() {
	std::vector<std::pair<VkQueue, std::mutex*>> all;
	{
		std::lock_guard guard(locks.queues);
		for (auto& [queue, lock] : locks.queue) all.emplace_back(queue, lock.get());
	}
	// One fixed order by handle keeps two threads calling this from each holding a queue the other
	// wants. The caller must not already hold a queue lock, as std::mutex can't be taken twice by
	// one thread.
	std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return std::less<VkQueue>()(a.first, b.first); });
	std::vector<std::unique_lock<std::mutex>> held;
	for (auto& [queue, lock] : all) held.emplace_back(*lock);
	return held;
}
