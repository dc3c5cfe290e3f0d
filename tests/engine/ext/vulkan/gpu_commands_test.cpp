// One-off command buffers: pools and queues per thread, fences back to their pool, immediate
// and parked flushes, checkpoint trails.
#include <gtest/gtest.h>

#include <thread>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>

#include "support/gpu.h"

namespace settings = ext::vulkan::settings;

namespace {
	using GpuCommands = test::GpuFixture;

	// Counts the command buffers a thread has parked on one kind of queue. It looks entries up
	// with find, so asking never creates one, and a missing kind or thread counts as zero. Each
	// parked command buffer must have its fence beside it, hence the check that both lists are
	// equally long.
	std::size_t parkedCount(ext::vulkan::QueueEnum kind, std::thread::id thread) {
		// Other threads park into the same maps, so they are read under the engine's mutex.
		std::lock_guard guard(ext::vulkan::mutex);
		auto& device = ext::vulkan::device;
		const auto byKind = device.transient.commandBuffers.find(kind);
		if (byKind == device.transient.commandBuffers.end()) return 0;
		const auto entry = byKind->second.find(thread);
		if (entry == byKind->second.end()) return 0;
		EXPECT_EQ(entry->second.commandBuffers.size(), entry->second.fences.size());
		return entry->second.commandBuffers.size();
	}
}

TEST_F(GpuCommands, PoolsBelongToTheirThreadAndTheInitializingThreadHasItsOwnAlready) {
	const auto main = std::this_thread::get_id();
	EXPECT_TRUE(device.commandPool.graphics.has(main));
	EXPECT_TRUE(device.commandPool.compute.has(main));
	EXPECT_TRUE(device.commandPool.transfer.has(main));
	const VkCommandPool pool = device.getCommandPool(ext::vulkan::GRAPHICS);
	EXPECT_EQ(device.getCommandPool(ext::vulkan::GRAPHICS, main), pool);
	EXPECT_NE(device.getCommandPool(ext::vulkan::TRANSFER), pool);

	VkCommandPool other = VK_NULL_HANDLE;
	// Vulkan command pools must not be used from two threads at once, so a thread asking without
	// an id gets a pool of its own. The join makes the result readable here.
	std::thread([&] { other = device.getCommandPool(ext::vulkan::GRAPHICS); }).join();
	EXPECT_NE(other, VK_NULL_HANDLE);
	EXPECT_NE(other, pool);
}

TEST_F(GpuCommands, AnImmediateFlushWaitsAndReturnsItsFence) {
	ext::vulkan::CommandBuffer nothing;
	device.flushCommandBuffer(nothing);
	EXPECT_TRUE(device.fences.empty()) << "a null handle takes no fence";

	auto commandBuffer = device.fetchCommandBuffer(ext::vulkan::GRAPHICS, true);
	ASSERT_NE(commandBuffer.handle, VK_NULL_HANDLE);
	EXPECT_EQ(commandBuffer.threadId, std::this_thread::get_id());
	device.flushCommandBuffer(commandBuffer);
	// Asserted rather than expected, because back() on an empty list is undefined.
	ASSERT_EQ(device.fences.size(), 1u);
	const VkFence fence = device.fences.back();
	// A fence has to be unsignalled when it is submitted again, so it is reset before it goes back
	// to the pool.
	EXPECT_EQ(vkGetFenceStatus(device.logicalDevice, fence), VK_NOT_READY) << "back in the pool unsignalled";
	// getFence takes the fence out of the pool. The test then owns it and has to destroy it, which
	// leaves the pool empty for the raw flush below.
	EXPECT_EQ(device.getFence(), fence) << "the most recently returned fence comes first";
	device.destroyFence(fence);

	// The raw form waits the same way.
	const VkCommandBuffer raw = device.createCommandBuffer(VK_COMMAND_BUFFER_LEVEL_PRIMARY, ext::vulkan::COMPUTE, true);
	device.flushCommandBuffer(raw, ext::vulkan::COMPUTE, true);
	EXPECT_EQ(device.fences.size(), 1u);
}

TEST_F(GpuCommands, ParkedFlushesWaitForTheFramesFlushAndGoBackToTheFetchingThreadsPool) {
	// Fetched and flushed on a worker: parked under the worker.
	std::thread::id worker;
	// The parked entries are keyed by thread id and outlive the thread, so they can still be
	// counted and flushed after the join.
	std::thread([&] {
		worker = std::this_thread::get_id();
		for (int i = 0; i < 2; ++i) {
			auto commandBuffer = device.fetchCommandBuffer(ext::vulkan::TRANSFER, false);
			device.flushCommandBuffer(commandBuffer);
		}
	}).join();
	EXPECT_EQ(parkedCount(ext::vulkan::TRANSFER, worker), 2u);

	// Fetched here, flushed on another thread: still parked under this thread.
	auto mine = device.fetchCommandBuffer(ext::vulkan::GRAPHICS, false);
	// The command buffer carries the id of the thread that fetched it, and flushing goes by that
	// id and not by the calling thread. It has to return to the pool it was allocated from.
	std::thread([&] { device.flushCommandBuffer(mine); }).join();
	EXPECT_EQ(parkedCount(ext::vulkan::GRAPHICS, std::this_thread::get_id()), 1u);
	// Parked work keeps its fences, so none are back in the pool before the frame's flush.
	EXPECT_TRUE(device.fences.empty());

	ext::vulkan::flushCommandBuffers();
	EXPECT_EQ(parkedCount(ext::vulkan::TRANSFER, worker), 0u);
	EXPECT_EQ(parkedCount(ext::vulkan::GRAPHICS, std::this_thread::get_id()), 0u);
	// Two from the worker's transfers and one from the graphics command buffer make three.
	EXPECT_EQ(device.fences.size(), 3u) << "every fence back in the pool";
}

TEST_F(GpuCommands, CheckpointTrailsLiveUntilTheirCommandBufferIsFreed) {
	settings::validation::checkpoints = false;
	auto plain = device.fetchCommandBuffer(ext::vulkan::GRAPHICS, true);
	// With checkpoints off, marking returns null and records nothing, so callers must expect a
	// null mark.
	EXPECT_EQ(device.markCommandBuffer(plain, pod::Checkpoint::GENERIC, "mark", "here"), nullptr);
	EXPECT_TRUE(device.checkpoints.empty());
	device.flushCommandBuffer(plain);

	// Without the driver's markers the trail is still kept and released.
	settings::validation::checkpoints = true;
	// Fetched as parked on purpose: an immediate flush would free the command buffer, and its
	// trail with it, before the trail could be read below.
	auto traced = device.fetchCommandBuffer(ext::vulkan::GRAPHICS, false);
	auto* mark = device.markCommandBuffer(traced, pod::Checkpoint::GENERIC, "mark", "here");
	ASSERT_NE(mark, nullptr);
	// Fetching already put a BEGIN mark on the trail, so the first mark made by hand has a
	// predecessor.
	ASSERT_NE(mark->previous, nullptr);
	EXPECT_EQ(mark->previous->type, pod::Checkpoint::BEGIN);
	EXPECT_NE(mark->previous->info.find(":createCommandBuffer@"), std::string::npos) << mark->previous->info;
	device.flushCommandBuffer(traced);
	{
		// The trail is looked up by command buffer handle and reads oldest first: BEGIN from the
		// fetch, then the mark, then END, which the flush added.
		const auto trail = zy::checkpoint::traverse(device.checkpoints.at(traced.handle));
		EXPECT_NE(trail.find("[BEGIN] ["), std::string::npos);
		EXPECT_NE(trail.find("]: mark\n[END] ["), std::string::npos) << trail;
		EXPECT_NE(trail.find(":flushCommandBuffer@"), std::string::npos) << trail;
	}
	// Waits for the parked command buffer and frees it, and the trail goes with it.
	ext::vulkan::flushCommandBuffers();
	EXPECT_TRUE(device.checkpoints.empty());
}
