// Buffer records without a GPU: ownership, aliases and empty records.
#include <gtest/gtest.h>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/device.h>

using ext::vulkan::Buffer;

TEST(VulkanBufferRecord, AliasesAndEmptyRecordsAreNeverReleased) {
	Buffer empty;
	empty.destroy(false);
	empty.destroy(true);
	EXPECT_EQ(empty.device, nullptr);
	EXPECT_EQ(empty.buffer, VK_NULL_HANDLE);
	EXPECT_FALSE(empty.update("x", 1, false)) << "no buffer, no upload";

	Buffer owner;
	owner.device = &ext::vulkan::device;
	// An invented handle that serves for comparisons only; the test never calls destroy on the
	// owner.
	owner.buffer = reinterpret_cast<VkBuffer>(0x1234);
	owner.size = 64;
	const Buffer alias = owner.alias();
	EXPECT_TRUE(alias.aliased);
	EXPECT_TRUE(alias.alias().aliased);
	EXPECT_EQ(alias.buffer, owner.buffer);
	// Copying the record carries the alias flag along, so neither form of destroy clears the
	// handle.
	Buffer copy = alias;
	copy.destroy(false);
	copy.destroy(true);
	EXPECT_EQ(copy.buffer, owner.buffer) << "an alias keeps its contents";

	Buffer other;
	other.aliasBuffer(owner);
	EXPECT_TRUE(other.aliased);
	EXPECT_EQ(other.size, 64u);

	// Swapping moves ownership with the contents.
	Buffer held;
	// `held` starts empty, so after the swap `other` has the null handle and the cleared flag.
	held.swap(other);
	EXPECT_TRUE(held.aliased);
	EXPECT_FALSE(other.aliased);
	EXPECT_EQ(held.buffer, owner.buffer);
	EXPECT_EQ(other.buffer, VK_NULL_HANDLE);

	// The range comes first and the offset second: bytes 16 to 48 of the 64.
	owner.updateDescriptor(32, 16);
	EXPECT_EQ(owner.descriptor.buffer, owner.buffer);
	EXPECT_EQ(owner.descriptor.offset, 16u);
	EXPECT_EQ(owner.descriptor.range, 32u);
}
