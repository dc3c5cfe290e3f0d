/*
 * Moves a shader record by construction and then by assignment, and checks that its buffer list
 * travels along and its self-referencing pointer is rebuilt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include <zy/ext/vulkan/shader.h>

TEST(ShaderRecord, MovesKeepTheUniformBuffers) {
	ext::vulkan::Shader shader;
	ext::vulkan::Buffer buffer;
	buffer.aliased = true;
	// An arbitrary non-null number, so the comparison after the move cannot pass on an empty
	// handle.
	buffer.buffer = reinterpret_cast<VkBuffer>(std::uintptr_t{0xb0});
	shader.buffers.push_back(buffer);

	ext::vulkan::Shader moved(std::move(shader));
	ASSERT_EQ(moved.buffers.size(), 1u);
	EXPECT_EQ(moved.buffers[0].buffer, buffer.buffer);
	ext::vulkan::Shader assigned;
	assigned = std::move(moved);
	ASSERT_EQ(assigned.buffers.size(), 1u);
	// Its stage description points into the record it now lives in.
	EXPECT_EQ(assigned.descriptor.pSpecializationInfo, &assigned.specializationInfo);
}
