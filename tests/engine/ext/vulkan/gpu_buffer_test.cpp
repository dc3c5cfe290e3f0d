// GPU buffers on lavapipe: uploads through staging (waited for or parked) and through a
// mapping, growth past the buffer's size, deferred release and addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

#include "support/gpu.h"
#include "support/log_capture.h"

namespace settings = ext::vulkan::settings;
using ext::vulkan::Buffer;

namespace {
	class GpuBuffer : public test::GpuFixture {
	protected:
		// Byte i is i * 31 + seed, cut to 8 bits: seed 1 gives 1, 32, 63 and so on. Neighbouring
		// bytes differ, and two patterns with different small seeds differ at each index, so
		// shifted or stale data shows up in a comparison.
		static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
			std::vector<std::uint8_t> bytes(size);
			for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
			return bytes;
		}
		// The buffer's first bytes as the GPU left them (every memory type is host-visible here),
		// once the staged copies have reached it.
		static std::vector<std::uint8_t> contents(Buffer& buffer, std::size_t size) {
			ext::vulkan::uploads::flush(ext::vulkan::device);
			const auto* bytes = static_cast<const std::uint8_t*>(buffer.map());
			// The bytes are copied out before unmap, since the mapped pointer must not be read
			// afterwards.
			std::vector<std::uint8_t> copy(bytes, bytes + size);
			buffer.unmap();
			return copy;
		}
		// Of the buffers alone: the staging memory the copies are done with is given back first.
		static std::uint64_t liveAllocations() {
			ext::vulkan::uploads::flush(ext::vulkan::device);
			ext::vulkan::uploads::trim(ext::vulkan::device);
			return ext::vulkan::memory::totals(ext::vulkan::allocator).allocations;
		}

		static constexpr VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
	};
}

TEST_F(GpuBuffer, UploadsReadBackByteEqualOnEveryPath) {
	const struct {
		const char* path;
		bool stage, immediate;
	} paths[] = {{"staged, waited for", true, true}, {"staged, parked", true, false}, {"mapped", false, true}};
	std::uint8_t seed = 1;
	for (const auto& path : paths) {
		// This global decides whether a staged copy is waited for or parked until a later flush;
		// it is set back to true after the loop, because later tests share it.
		settings::defaultCommandBufferImmediate = path.immediate;
		// The seeds run from 1 to 6 over the three paths, so data left over from an earlier path
		// or upload can't pass for the expected bytes.
		const auto first = pattern(4096, seed++), second = pattern(1000, seed++);
		Buffer buffer;
		EXPECT_FALSE(buffer.initialize(first.data(), first.size(), usage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, path.stage));
		// The usage passed in has no transfer-destination bit. A staged upload is a GPU copy into
		// the buffer and needs it, so initialize adds it on those paths only.
		EXPECT_EQ((buffer.usage & VK_BUFFER_USAGE_TRANSFER_DST_BIT) != 0, path.stage) << path.path;
		EXPECT_EQ(buffer.size, 4096u);
		EXPECT_EQ(buffer.descriptor.buffer, buffer.buffer);
		EXPECT_EQ(buffer.descriptor.range, VK_WHOLE_SIZE);
		if (!path.immediate) ext::vulkan::flushCommandBuffers();
		EXPECT_EQ(contents(buffer, first.size()), first) << path.path;

		EXPECT_FALSE(buffer.update(second.data(), second.size(), path.stage));
		if (!path.immediate) ext::vulkan::flushCommandBuffers();
		// An update shorter than the buffer overwrites its front and keeps the rest: 1000 bytes of
		// the second pattern, then bytes 1000 to 4095 of the first.
		auto expected = second;
		expected.insert(expected.end(), first.begin() + 1000, first.end());
		EXPECT_EQ(contents(buffer, 4096), expected) << path.path;
		EXPECT_EQ(buffer.mapped, nullptr);
		buffer.destroy(false);
	}
	settings::defaultCommandBufferImmediate = true;
	ext::vulkan::render();  // the staging buffers go after the frame
	EXPECT_EQ(liveAllocations(), 0u);
}

// Said on a DEBUG line: buffers that start small grow as a matter of course.
TEST_F(GpuBuffer, AnUploadPastTheBufferGrowsIt) {
	// 256 and 257 bytes sit on either side of the limit: the first fills the buffer exactly, the
	// second is one byte too long and forces it to grow.
	const auto small = pattern(256, 3), large = pattern(257, 4);
	Buffer buffer;
	buffer.initialize(small.data(), small.size(), usage | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
	// update returns whether the buffer was re-created. On true, handles and addresses taken
	// earlier are out of date.
	EXPECT_FALSE(buffer.update(small.data(), 256)) << "exactly the buffer's size";
	const VkBuffer before = buffer.buffer;
	// Caches the address in the record, which gives the zero check after the growth something to
	// prove.
	EXPECT_NE(buffer.getAddress(), 0u);

	test::LogCapture log;
	EXPECT_TRUE(buffer.update(large.data(), large.size()));
	EXPECT_TRUE(log.has("Buffer update of 257 exceeds buffer size of 256"));
	EXPECT_FALSE(log.mentions("[WARNING]"));
	EXPECT_NE(buffer.buffer, before);
	EXPECT_GE(buffer.size, 257u);
	// The cached address belonged to the replaced buffer, so growing clears it and the next
	// getAddress has to fetch a new one.
	EXPECT_EQ(buffer.deviceAddress, 0u);
	EXPECT_EQ(buffer.descriptor.buffer, buffer.buffer);
	EXPECT_EQ(contents(buffer, 257), large);

	EXPECT_TRUE(buffer.update(nullptr, 4096)) << "only re-created";
	EXPECT_EQ(buffer.size, 4096u);
	const VkBuffer grown = buffer.buffer;
	// Neither a null source that fits nor a length of zero re-creates anything, so the handle
	// stays the same.
	EXPECT_FALSE(buffer.update(nullptr, 16));
	EXPECT_FALSE(buffer.update(large.data(), 0));
	EXPECT_EQ(buffer.buffer, grown);

	// The replaced buffers live until the end of the frame.
	buffer.destroy(false);
	// The current buffer was released at once by destroy(false), so what is still counted comes
	// from the growths above.
	EXPECT_GT(liveAllocations(), 0u);
	ext::vulkan::render();
	EXPECT_EQ(liveAllocations(), 0u);
}

TEST_F(GpuBuffer, DeferredReleaseHappensOnceAfterTheFrame) {
	Buffer buffer;
	buffer.initialize(nullptr, 64, usage);
	const Buffer alias = buffer.alias();
	const auto live = liveAllocations();
	// A copy of an alias is an alias as well: destroying it leaves even its own handle in place.
	Buffer copy = alias;
	copy.destroy(true);
	EXPECT_EQ(copy.buffer, buffer.buffer) << "an alias is never released";

	buffer.destroy(true);
	EXPECT_EQ(buffer.buffer, VK_NULL_HANDLE) << "the record is cleared at once";
	EXPECT_EQ(buffer.device, &ext::vulkan::device) << "and keeps its settings";
	EXPECT_NE(buffer.usage, 0u);
	// With destroy(true) the record is empty already, but the memory stays counted until render
	// has finished the frame that might still use it.
	EXPECT_EQ(liveAllocations(), live);
	ext::vulkan::render();
	EXPECT_EQ(liveAllocations(), live - 1);
	// Destroying an emptied record does nothing, so the count stays at live - 1 instead of
	// dropping a second time.
	buffer.destroy(false);
	ext::vulkan::render();
	EXPECT_EQ(liveAllocations(), live - 1);
}

TEST_F(GpuBuffer, AddressesAreFetchedOnceAndCached) {
	ASSERT_TRUE(settings::invariant::deviceAddressing);
	Buffer buffer;
	buffer.initialize(nullptr, 64, usage | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
	// The const reference selects the read-only getAddress, which returns the address without
	// storing it in the record.
	const Buffer& view = buffer;
	const auto address = view.getAddress();
	EXPECT_NE(address, 0u);
	EXPECT_EQ(buffer.deviceAddress, 0u) << "the read-only form does not cache";
	EXPECT_EQ(buffer.getAddress(), address);
	EXPECT_EQ(buffer.deviceAddress, address);
	buffer.destroy(false);
}

TEST_F(GpuBuffer, ListsKeepIndicesAndReleaseOnlyWhatTheyOwn) {
	ext::vulkan::Buffers list;
	list.initialize(ext::vulkan::device);
	// Set before the buffers are made, because the list hands its alignment to those it creates.
	list.alignment = 256;
	const auto data = pattern(128, 9);
	EXPECT_EQ(list.initializeBuffer(data.data(), data.size(), usage), 0u);
	EXPECT_EQ(list.initializeBuffer(nullptr, 32, usage), 1u);
	EXPECT_EQ(list.buffers[1].alignment, 256u);
	EXPECT_EQ(contents(list.buffers[0], 128), data);

	Buffer outside;
	outside.initialize(nullptr, 32, usage);
	list.buffers.push_back(outside.alias());
	EXPECT_FALSE(list.updateBuffer(data.data(), 16, 1));
	// Indices 0 and 1 are the list's own buffers and 2 is the alias, so 3 is the first one out of
	// range and throws.
	EXPECT_THROW(list.updateBuffer(data.data(), 16, std::size_t{3}), std::out_of_range);

	const auto live = liveAllocations();
	list.destroy(false);
	EXPECT_TRUE(list.buffers.empty());
	// Three buffers were live: the list's two are released and the one outside remains. Reading it
	// below shows that it is still usable.
	EXPECT_EQ(liveAllocations(), live - 2) << "the alias's buffer stays";
	EXPECT_EQ(contents(outside, 4).size(), 4u);
	outside.destroy(false);
	ext::vulkan::render();
	EXPECT_EQ(liveAllocations(), 0u);
	EXPECT_NE(ext::vulkan::allocatorStats().find(R"("Total": {"Blocks": 0, "Allocations": 0, "Bytes": 0})"), std::string::npos)
		<< ext::vulkan::allocatorStats();
}

TEST_F(GpuBuffer, MemoryLeftAtShutdownIsReportedAndFreedBeforeTheDevice) {
	Buffer forgotten;
	forgotten.initialize(nullptr, 1024, usage);
	// Read before the shutdown and used in the expected message, since the allocation may be
	// larger than the 1024 bytes asked for.
	const auto bytes = forgotten.allocationInfo.size;
	test::LogCapture log;
	stop();  // the fixture fails the test if the layer saw memory outlive the device
	EXPECT_TRUE(log.has(fmt::format("1 GPU allocations ({} bytes) were never released; freeing them with the device", bytes)));
}
