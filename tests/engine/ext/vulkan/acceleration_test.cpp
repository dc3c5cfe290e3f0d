// Acceleration structures on the CPU side: the batches a bottom-level build makes of a mesh, where
// the structures land in their buffer, how instances are packed for the top level, the scratch
// buffer's one-build-at-a-time lease, and the refusal on a device without ray tracing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <zy/ext/vulkan/acceleration_batches.h>
#include <zy/ext/vulkan/acceleration_instances.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/mesh/vertex.h>

#include "support/log_capture.h"

namespace acceleration = ext::vulkan::acceleration;

namespace {
	acceleration::GeometrySource meshSource(std::uint32_t indexSize) {
		acceleration::GeometrySource source;
		source.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
		source.vertexStride = 60;
		source.vertexCount = 300;
		source.vertexFirst = 5;
		source.indexSize = indexSize;
		source.indexCount = 90;
		source.indexFirst = 12;
		return source;
	}
}

TEST(VulkanAcceleration, DrawCommandsBecomeOneBatchEach) {
	const pod::DrawCommand commands[] = {
		// indices, instances, indexID, vertexID, instanceID, auxID, materialID, vertices
		{36, 1, 0, 0, 7, 0, 0, 24},
		{0, 1, 0, 24, 3, 0, 0, 30},   // not indexed: its vertices make the triangles
		{12, 1, 36, 54, 9, 0, 0, 8},
	};
	struct Row {
		std::uint32_t indexSize;
		VkIndexType indexed;
		std::uint32_t readSize; // bytes per index as the build reads them
	};
	// 8-bit indices are read from a 16-bit copy, never as 8-bit ones.
	const Row rows[] = {{4, VK_INDEX_TYPE_UINT32, 4}, {2, VK_INDEX_TYPE_UINT16, 2}, {1, VK_INDEX_TYPE_UINT16, 2}, {3, VK_INDEX_TYPE_NONE_KHR, 3}};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.indexSize);
		auto source = meshSource(row.indexSize);
		source.drawCommands = commands;
		source.drawCommandCount = std::size(commands);
		auto batches = acceleration::batches(source, 0x1000, 0x2000);
		ASSERT_EQ(batches.size(), 3u);

		const std::uint64_t instances[] = {7, 3, 9};
		const std::uint32_t primitives[] = {12, 10, 4};
		const std::uint32_t firstVertex[] = {0, 24, 54};
		const std::uint32_t offsets[] = {0, 0, 36 * row.readSize};
		const VkIndexType types[] = {row.indexed, VK_INDEX_TYPE_NONE_KHR, row.indexed};
		for (std::size_t i = 0; i < 3; ++i) {
			SCOPED_TRACE(i);
			const auto& batch = batches[i];
			const auto& triangles = batch.geometry.geometry.triangles;
			EXPECT_EQ(batch.instanceID, instances[i]);
			EXPECT_EQ(batch.range.primitiveCount, primitives[i]);
			EXPECT_EQ(batch.primitives, primitives[i]);
			EXPECT_EQ(batch.range.firstVertex, firstVertex[i]);
			EXPECT_EQ(batch.range.primitiveOffset, offsets[i]);
			EXPECT_EQ(triangles.indexType, types[i]);
			EXPECT_EQ(triangles.indexData.deviceAddress, types[i] == VK_INDEX_TYPE_NONE_KHR ? 0u : 0x2000u);
			EXPECT_EQ(triangles.vertexData.deviceAddress, 0x1000u);
			EXPECT_EQ(triangles.vertexStride, 60u);
			EXPECT_EQ(triangles.maxVertex, commands[i].vertices);
			EXPECT_EQ(batch.geometry.flags, VkGeometryFlagsKHR(VK_GEOMETRY_OPAQUE_BIT_KHR | VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR));
		}
	}
}

TEST(VulkanAcceleration, AMeshWithoutCommandsIsOneBatch) {
	auto indexed = acceleration::batches(meshSource(2), 0x1000, 0x2000);
	ASSERT_EQ(indexed.size(), 1u);
	EXPECT_EQ(indexed[0].instanceID, 0u);
	EXPECT_EQ(indexed[0].range.primitiveCount, 30u);
	EXPECT_EQ(indexed[0].range.primitiveOffset, 24u);
	EXPECT_EQ(indexed[0].range.firstVertex, 5u);
	EXPECT_EQ(indexed[0].maxVertex, 300u);
	EXPECT_EQ(indexed[0].geometry.geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);
	EXPECT_EQ(indexed[0].geometry.flags, VkGeometryFlagsKHR(VK_GEOMETRY_OPAQUE_BIT_KHR));

	// Without indices the vertices make the triangles, whatever the index size says.
	auto source = meshSource(4);
	source.indexCount = 0;
	auto plain = acceleration::batches(source, 0x1000, 0x2000);
	ASSERT_EQ(plain.size(), 1u);
	EXPECT_EQ(plain[0].range.primitiveCount, 100u);
	EXPECT_EQ(plain[0].range.primitiveOffset, 0u);
	EXPECT_EQ(plain[0].geometry.geometry.triangles.indexType, VK_INDEX_TYPE_NONE_KHR);
	EXPECT_EQ(plain[0].geometry.geometry.triangles.indexData.deviceAddress, 0u);

	EXPECT_EQ(acceleration::bottomFlags(false), VkBuildAccelerationStructureFlagsKHR(
		VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR | VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR));
	EXPECT_TRUE(acceleration::bottomFlags(true) & VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR);
}

TEST(VulkanAcceleration, EightBitIndicesAreWidenedAndStructuresPackedAt256Bytes) {
	const std::uint8_t indices[] = {0, 1, 2, 255, 128, 7};
	EXPECT_TRUE(acceleration::indicesWiden(1));
	EXPECT_FALSE(acceleration::indicesWiden(2));
	EXPECT_EQ(acceleration::widenIndices(indices, 6), (std::vector<std::uint16_t>{0, 1, 2, 255, 128, 7}));
	EXPECT_TRUE(acceleration::widenIndices(nullptr, 6).empty());

	auto placement = acceleration::place({100, 256, 257, 0});
	EXPECT_EQ(placement.offsets, (std::vector<VkDeviceSize>{0, 256, 512, 1024}));
	EXPECT_EQ(placement.sizes, (std::vector<VkDeviceSize>{256, 256, 512, 0}));
	EXPECT_EQ(placement.total, 1024u);
}

TEST(VulkanAcceleration, InstancesArePlacedByTheirModelRows) {
	pod::Matrix4f model{};
	for (unsigned char i = 0; i < 16; ++i) model[i] = float(i); // column-major: element = column * 4 + row
	ext::vulkan::AccelerationStructure bottom;
	bottom.instanceID = 0x1234567; // wider than the 24 bits of a custom index
	bottom.deviceAddress = 0xABCDEF00;
	auto packed = acceleration::packInstance(model, bottom);
	for (unsigned row = 0; row < 3; ++row)
		for (unsigned column = 0; column < 4; ++column) EXPECT_EQ(packed.transform.matrix[row][column], float(column * 4 + row));
	EXPECT_EQ(packed.instanceCustomIndex, 0x234567u);
	EXPECT_EQ(packed.mask, 0xFFu);
	EXPECT_EQ(packed.instanceShaderBindingTableRecordOffset, 0u);
	EXPECT_EQ(packed.flags, 0u);
	EXPECT_EQ(packed.accelerationStructureReference, 0xABCDEF00u);

	// Graphic after graphic, each structure by its instance; one naming no instance is left out.
	std::vector<pod::Instance> instances(3);
	for (std::size_t i = 0; i < instances.size(); ++i) instances[i].model[12] = float(i + 1);
	std::vector<ext::vulkan::AccelerationStructure> first(2), second(2);
	first[0].instanceID = 2;
	first[1].instanceID = 0;
	second[0].instanceID = 5;
	second[1].instanceID = 1;
	test::LogCapture log;
	auto all = acceleration::packInstances({&first, nullptr, &second}, instances);
	ASSERT_EQ(all.size(), 3u);
	EXPECT_EQ(all[0].transform.matrix[0][3], 3.0f);
	EXPECT_EQ(all[1].transform.matrix[0][3], 1.0f);
	EXPECT_EQ(all[2].transform.matrix[0][3], 2.0f);
	EXPECT_EQ(all[2].instanceCustomIndex, 1u);
	EXPECT_EQ(log.lines().size(), 1u);
	EXPECT_NE(log.lines().at(0).find("[ERROR]"), std::string::npos);
}

TEST(VulkanAcceleration, OneBuildHoldsTheScratchBufferAtATime) {
	std::atomic<bool> secondHeld{false};
	ext::vulkan::ScratchLease first;
	ASSERT_TRUE(first.held());
	std::thread other([&] {
		ext::vulkan::ScratchLease second;
		secondHeld = second.held();
	});
	// The other build waits at its lease while the first is in flight.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(secondHeld.load());
	first.release();
	other.join();
	EXPECT_TRUE(secondHeld.load());
	EXPECT_FALSE(first.held());
}

TEST(VulkanAcceleration, ADeviceWithoutRayTracingRefusesOnceWithOneError) {
	ext::vulkan::Device none; // no logical device, no extension, no commands
	EXPECT_FALSE(ext::vulkan::accelerationStructure::supported(none));
	test::LogCapture log;
	EXPECT_FALSE(ext::vulkan::accelerationStructure::require(none, "a top-level acceleration structure"));
	EXPECT_FALSE(ext::vulkan::accelerationStructure::require(none, "a top-level acceleration structure"));
	ASSERT_EQ(log.lines().size(), 1u);
	EXPECT_NE(log.lines()[0].find("[ERROR]"), std::string::npos);
	EXPECT_NE(log.lines()[0].find("Ray tracing is not available"), std::string::npos);
}

TEST(VulkanAcceleration, AGraphicKeepsWhatItsBottomLevelBuildReads) {
	// A mesh of 8-bit indices and three draw commands, bound without GPU buffers: the graphic keeps
	// copies of the commands and indices (the mesh's own pointers go stale), and its layout gives
	// the build the position format, the stride of the stream and the batches.
	const pod::DrawCommand commands[] = {{6, 1, 0, 0, 4, 0, 0, 4}, {3, 1, 6, 4, 2, 0, 0, 3}, {0, 1, 0, 7, 9, 0, 0, 3}};
	for (bool interleaved : {true, false}) {
		SCOPED_TRACE(interleaved ? "interleaved" : "one buffer per attribute");
		ext::vulkan::Graphic graphic;
		{
			zy::Mesh mesh;
			mesh.bind<pod::Vertex_3F2F, std::uint8_t>(interleaved);
			const std::vector<pod::Vertex_3F2F> vertices(10);
			mesh.insertVertices(vertices);
			const std::vector<std::uint8_t> indices{0, 1, 2, 0, 2, 3, 4, 5, 6};
			mesh.insertIndices(indices);
			mesh.generateIndirect();
			auto& bytes = mesh.getBuffer(mesh.indirect, 0);
			const auto* raw = reinterpret_cast<const std::uint8_t*>(commands);
			bytes.assign(raw, raw + sizeof(commands));
			mesh.indirect.count = std::size(commands);
			mesh.updateDescriptor();
			graphic.initializeMesh(mesh, false);
		}
		ASSERT_EQ(graphic.drawCommands.size(), 3u);
		EXPECT_EQ(graphic.drawCommands[1], commands[1]);
		EXPECT_EQ(graphic.narrowIndices, (zy::stl::vector<std::uint8_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));

		const auto source = ext::vulkan::graphic::geometrySource(graphic.descriptor, graphic.drawCommands, false);
		EXPECT_EQ(source.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
		EXPECT_EQ(source.vertexStride, interleaved ? sizeof(pod::Vertex_3F2F) : 12u);
		EXPECT_EQ(source.vertexCount, 10u);
		EXPECT_EQ(source.indexSize, 1u);
		EXPECT_EQ(source.indexCount, 9u);
		const auto batches = acceleration::batches(source, 0x1000, 0x2000);
		ASSERT_EQ(batches.size(), 3u);
		EXPECT_EQ(batches[0].instanceID, 4u);
		EXPECT_EQ(batches[1].instanceID, 2u);
		EXPECT_EQ(batches[2].primitives, 1u);
	}

	// Without a "position" attribute the build has no vertex format to read.
	ext::vulkan::GraphicDescriptor unnamed;
	unnamed.inputs.vertex.attributes.emplace_back().descriptor.name = "uv";
	EXPECT_EQ(ext::vulkan::graphic::geometrySource(unnamed, {}, false).vertexFormat, VK_FORMAT_UNDEFINED);
}
