// Staged buffer updates on lavapipe: they submit and wait for nothing, ride ahead of the next
// graphics submission in the order they were made, leave out buffers destroyed before they left,
// reuse their staging memory, and leave nothing behind with the device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/upload_batch.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace vk = ext::vulkan;

namespace {
	class GpuUploadBatch : public test::GpuFixture {
	protected:
		static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
			std::vector<std::uint8_t> bytes(size);
			for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
			return bytes;
		}
		static constexpr VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;

		// Copies `source` into a mapped buffer on a one-off command buffer of the graphics queue
		// (which takes the pending copies along) and returns its bytes.
		std::vector<std::uint8_t> readThroughTheQueue(const vk::Buffer& source, std::size_t size) {
			vk::Buffer target;
			target.initialize(nullptr, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, false);
			auto commandBuffer = device.fetchCommandBuffer(vk::GRAPHICS, true);
			// The copies the submission carries finish their writes before this reads.
			const VkBufferCopy region{0, 0, size};
			vkCmdCopyBuffer(commandBuffer.handle, source.buffer, target.buffer, 1, &region);
			device.flushCommandBuffer(commandBuffer);
			const auto* bytes = static_cast<const std::uint8_t*>(target.map());
			std::vector<std::uint8_t> copy(bytes, bytes + size);
			target.destroy(false);
			return copy;
		}
		std::uint32_t submitsSoFar() const { return device.traffic.submits.load(); }
		std::uint32_t otherWaitsSoFar() const { return device.traffic.otherWaits.load(); }
	};
}

TEST_F(GpuUploadBatch, UpdatesSubmitNothingAndReachTheNextSubmissionInTheOrderMade) {
	const auto first = pattern(4096, 1), second = pattern(1000, 2), third = pattern(600, 3), grown = pattern(5000, 4);
	vk::Buffer buffer, other;
	buffer.initialize(first.data(), first.size(), usage);
	other.initialize(nullptr, 1000, usage);
	const auto submits = submitsSoFar(), waits = otherWaitsSoFar();
	// A shorter update over a longer one; and a buffer that grows past a pending copy (its old
	// buffer released, the new one staged).
	EXPECT_FALSE(buffer.update(second.data(), second.size()));
	EXPECT_FALSE(buffer.update(third.data(), third.size()));
	EXPECT_FALSE(other.update(third.data(), third.size()));
	EXPECT_TRUE(other.update(grown.data(), grown.size()));
	EXPECT_EQ(submitsSoFar(), submits);
	EXPECT_EQ(otherWaitsSoFar(), waits);
	EXPECT_TRUE(vk::uploads::pending(device));

	auto expected = third;
	expected.insert(expected.end(), second.begin() + 600, second.end());
	expected.insert(expected.end(), first.begin() + 1000, first.end());
	EXPECT_EQ(readThroughTheQueue(buffer, 4096), expected);
	EXPECT_EQ(submitsSoFar(), submits + 1) << "the copies went with the read's own submission";
	EXPECT_FALSE(vk::uploads::pending(device));
	EXPECT_EQ(readThroughTheQueue(other, 5000), grown);

	// Bytes written through a mapping after a pending copy of them stay.
	vk::Buffer mapped;
	mapped.initialize(first.data(), 64, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, true);
	EXPECT_FALSE(mapped.update(second.data(), 32, false));
	expected.assign(second.begin(), second.begin() + 32);
	expected.insert(expected.end(), first.begin() + 32, first.begin() + 64);
	EXPECT_EQ(readThroughTheQueue(mapped, 64), expected);

	mapped.destroy(false);
	buffer.destroy(false);
	other.destroy(false);
}

TEST_F(GpuUploadBatch, BuffersDestroyedBeforeTheirCopiesLeftAreLeftOut) {
	const auto bytes = pattern(256, 5);
	vk::Buffer kept, destroyed, released;
	kept.initialize(nullptr, 256, usage);
	destroyed.initialize(nullptr, 256, usage);
	released.initialize(nullptr, 256, usage);
	kept.update(bytes.data(), bytes.size());
	destroyed.update(bytes.data(), bytes.size());
	released.update(bytes.data(), bytes.size());
	destroyed.destroy(false);
	released.destroy(true);
	// The frame releases what was deferred; the copy into it goes with it.
	vk::render();
	EXPECT_EQ(readThroughTheQueue(kept, 256), bytes);
	kept.destroy(false);
	// The fixture fails the test for a copy into a destroyed buffer.
}

TEST_F(GpuUploadBatch, StagingMemoryIsReusedOnceItsCopiesAreDone) {
	vk::Buffer buffer;
	buffer.initialize(nullptr, 64 * 1024, usage);
	const auto small = pattern(64 * 1024, 6);
	const auto allocations = [] { return vk::memory::totals(vk::allocator).allocations; };
	std::uint64_t settled = 0;
	for (int frame = 0; frame < 40; ++frame) {
		buffer.update(small.data(), small.size());
		auto commandBuffer = device.fetchCommandBuffer(vk::GRAPHICS, true);
		device.flushCommandBuffer(commandBuffer);
		if (frame == 3) settled = allocations();
		if (frame > 3) {
			EXPECT_EQ(allocations(), settled) << "frame " << frame;
		}
	}
	EXPECT_LE(device.uploads.idleChunks.size(), vk::uploads::keptChunks);

	// An upload larger than a chunk gets memory of its own, given back once copied.
	vk::Buffer large;
	const auto big = pattern(3 * vk::uploads::chunkSize, 7);
	large.initialize(big.data(), big.size(), usage);
	EXPECT_EQ(readThroughTheQueue(large, big.size()), big);
	vk::uploads::flush(device);
	EXPECT_EQ(allocations(), settled + 1) << "the large buffer alone";
	large.destroy(false);
	buffer.destroy(false);
}

TEST_F(GpuUploadBatch, TheDeviceGoesWithItsStagingAndWhatWasNeverSubmitted) {
	const auto bytes = pattern(512, 8);
	vk::Buffer buffer;
	buffer.initialize(bytes.data(), bytes.size(), usage);
	buffer.update(bytes.data(), 100);
	buffer.destroy(true);
	test::LogCapture log;
	stop();  // the fixture fails the test for any object the layer sees outlive the device
	for (const auto& message : log.messages()) EXPECT_EQ(message.find("were never released"), std::string::npos) << message;
}
