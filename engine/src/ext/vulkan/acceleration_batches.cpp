/*
 * Turns a mesh description into the geometry and range records that a bottom-level build reads,
 * and lays out the resulting structures in one buffer. batches() makes one record per draw
 * command, or a single record for the whole source when there are no commands, with indexType()
 * and indicesWiden() settling how the indices are read. place() later turns the structure sizes
 * into offsets. No device call is made here, only records are filled.
 */
#include <zy/ext/vulkan/acceleration_batches.h>
#include <zy/ext/vulkan/acceleration_structure.h>

// A size of 1 maps to the 16-bit type, which is right only for indices that have been through
// widenIndices(). Sizes other than 1, 2 and 4, zero included, mean that there are no indices.
VkIndexType ext::vulkan::acceleration::indexType(std::uint32_t size) {
	switch (size) {
		case 1:
		case 2: return VK_INDEX_TYPE_UINT16;
		case 4: return VK_INDEX_TYPE_UINT32;
		default: return VK_INDEX_TYPE_NONE_KHR;
	}
}

bool ext::vulkan::acceleration::indicesWiden(std::uint32_t size) { return size == 1; }

std::vector<std::uint16_t> ext::vulkan::acceleration::widenIndices(const std::uint8_t* indices, std::size_t count) {
	if (!indices) return {};
	return std::vector<std::uint16_t>(indices, indices + count);
}

VkBuildAccelerationStructureFlagsKHR ext::vulkan::acceleration::bottomFlags(bool skinned) {
	VkBuildAccelerationStructureFlagsKHR flags =
		VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_COMPACTION_BIT_KHR | VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
	if (skinned) flags |= VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR;
	return flags;
}

// The result holds at least one batch, whatever the source, so a caller may size a query pool by
// it.
std::vector<ext::vulkan::acceleration::Batch> ext::vulkan::acceleration::batches(const GeometrySource& source,
	VkDeviceAddress vertexData, VkDeviceAddress indexData) {
	// Widened indices are read at their new size: offsets into the index data scale with it.
	const std::uint32_t readIndexSize = indicesWiden(source.indexSize) ? 2 : source.indexSize;
	const bool indexed = source.indexCount > 0;

	const auto geometryWith = [&](VkIndexType type, VkGeometryFlagsKHR flags, std::uint32_t maxVertex) {
		Batch batch;
		batch.maxVertex = maxVertex;
		auto& geometry = batch.geometry;
		geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
		geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
		geometry.flags = flags;
		auto& triangles = geometry.geometry.triangles;
		triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
		triangles.vertexFormat = source.vertexFormat;
		triangles.vertexData.deviceAddress = vertexData;
		triangles.vertexStride = source.vertexStride;
		triangles.maxVertex = maxVertex;
		triangles.indexType = type;
		triangles.indexData.deviceAddress = type == VK_INDEX_TYPE_NONE_KHR ? 0 : indexData;
		return batch;
	};

	std::vector<Batch> out;
	if (source.drawCommands && source.drawCommandCount > 0) {
		out.reserve(source.drawCommandCount);
		for (std::size_t i = 0; i < source.drawCommandCount; ++i) {
			const auto& command = source.drawCommands[i];
			// A command with an index count is still read as unindexed when the source itself has
			// no indices.
			const bool commandIndexed = command.indices > 0 && indexed;
			auto batch = geometryWith(commandIndexed ? indexType(source.indexSize) : VK_INDEX_TYPE_NONE_KHR,
				VK_GEOMETRY_OPAQUE_BIT_KHR | VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR, command.vertices);
			batch.primitives = (commandIndexed ? command.indices : command.vertices) / 3;
			batch.range.primitiveCount = batch.primitives;
			// The offset is in bytes: with 8-bit source indices and indexID 6 it is 6 * 2 = 12.
			// Unindexed batches leave it at 0 and pick their vertices through firstVertex alone.
			batch.range.primitiveOffset = commandIndexed ? command.indexID * readIndexSize : 0;
			batch.range.firstVertex = static_cast<std::uint32_t>(command.vertexID);
			batch.instanceID = command.instanceID;
			// A command too small for one triangle is kept with zero primitives, so batch j stays
			// draw command j.
			out.push_back(batch);
		}
		return out;
	}

	auto batch = geometryWith(indexed ? indexType(source.indexSize) : VK_INDEX_TYPE_NONE_KHR, VK_GEOMETRY_OPAQUE_BIT_KHR, source.vertexCount);
	batch.primitives = (indexed ? source.indexCount : source.vertexCount) / 3;
	batch.range.primitiveCount = batch.primitives;
	batch.range.primitiveOffset = indexed ? source.indexFirst * readIndexSize : 0;
	batch.range.firstVertex = source.vertexFirst;
	out.push_back(batch);
	return out;
}

// Vulkan wants structure offsets that are multiples of 256. Sizes 300 and 100 rounded up to that
// give offsets 0 and 512 and a total of 768.
ext::vulkan::acceleration::Placement ext::vulkan::acceleration::place(const std::vector<VkDeviceSize>& sizes) {
	Placement placement;
	placement.offsets.reserve(sizes.size());
	placement.sizes.reserve(sizes.size());
	for (auto size : sizes) {
		placement.offsets.push_back(placement.total);
		placement.sizes.push_back(accelerationStructure::roundUp(size));
		placement.total += placement.sizes.back();
	}
	return placement;
}
