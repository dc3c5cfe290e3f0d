#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/utils/mesh/draw_command.h>

namespace ext::vulkan::acceleration {
	// What a bottom-level build reads of a graphic's mesh layout (its descriptor's streams).
	struct GeometrySource {
		VkFormat vertexFormat = VK_FORMAT_UNDEFINED; // of the "position" attribute
		VkDeviceSize vertexStride = 0;
		std::uint32_t vertexCount = 0;
		std::uint32_t vertexFirst = 0;
		std::uint32_t indexSize = 0; // bytes per index
		std::uint32_t indexCount = 0;
		std::uint32_t indexFirst = 0;
		// The CPU-side draw commands of the indirect stream; none builds the whole mesh at once.
		const pod::DrawCommand* drawCommands = nullptr;
		std::size_t drawCommandCount = 0;
		// Skinned meshes are rebuilt as updates of their previous structures.
		bool skinned = false;
	};

	// One bottom-level structure to build: one geometry and its range.
	struct Batch {
		VkAccelerationStructureGeometryKHR geometry{};
		VkAccelerationStructureBuildRangeInfoKHR range{};
		std::uint32_t maxVertex = 0;
		// Primitive count, the figure the build-size query takes.
		std::uint32_t primitives = 0;
		std::uint64_t instanceID = 0;
	};

	// The index type a build reads indices of `size` bytes as: 16 and 32 bits as they are; 8-bit
	// indices are read as 16-bit ones from a widened copy (`indicesWiden`), since building over
	// 8-bit indices needs an extension most devices lack; other sizes mean no index buffer.
	VkIndexType indexType(std::uint32_t size);
	// Whether indices of this size must be widened before a build can read them.
	bool indicesWiden(std::uint32_t size);
	// The 8-bit indices as 16-bit ones, for the widened copy.
	std::vector<std::uint16_t> widenIndices(const std::uint8_t* indices, std::size_t count);

	// One batch per draw command (the command's instance) or, without commands, one batch for the
	// whole mesh (instance 0). The addresses are those of the vertex data and of the index data
	// as the build reads it (the widened copy for 8-bit indices); 0 for no index buffer.
	std::vector<Batch> batches(const GeometrySource& source, VkDeviceAddress vertexData, VkDeviceAddress indexData);

	// Build flags of a graphic's bottom-level structures: compacted after the build, updatable
	// when skinned.
	VkBuildAccelerationStructureFlagsKHR bottomFlags(bool skinned);

	// Structures placed one after another in one backing buffer, each at a multiple of 256 bytes.
	struct Placement {
		std::vector<VkDeviceSize> offsets;
		std::vector<VkDeviceSize> sizes; // each rounded up to the multiple
		VkDeviceSize total = 0;
	};
	Placement place(const std::vector<VkDeviceSize>& sizes);
}
