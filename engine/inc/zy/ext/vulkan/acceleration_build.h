#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/engine/graph/primitive.h>
#include <zy/ext/vulkan/acceleration_batches.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/ext/vulkan/buffer.h>

namespace ext::vulkan {
	struct Material;
}

namespace ext::vulkan::acceleration {
	// A graphic's acceleration structures and the buffers that hold them.
	struct Structures {
		// One per batch of the last bottom-level build.
		std::vector<AccelerationStructure> bottom;
		// Record 0 is the top-level structure.
		std::vector<AccelerationStructure> top = std::vector<AccelerationStructure>(2);
		// All bottom-level structures, each at a multiple of 256 bytes.
		Buffer blasBuffer;
		// The top-level structure at offset 0, and the instances it was built over.
		Buffer tlasBuffer;
		Buffer tlasInstance;
	};

	// What a bottom-level build reads of a graphic: its layout and its vertex and index buffers
	// (the skinned positions in place of the vertex buffer when it has them). The CPU copy of the
	// indices is read only when they are 8 bits wide and must be widened.
	struct BottomRequest {
		GeometrySource geometry;
		Buffer vertexBuffer;
		Buffer indexBuffer;
		const std::uint8_t* indexBytes = nullptr;
	};

	// Builds the graphic's bottom-level structures, one per batch, and compacts them; a rebuild
	// of a skinned graphic updates the previous ones. False, with nothing built, on a device
	// without ray tracing (one ERROR per device) or for a mesh without positions.
	bool buildBottom(Device& device, Structures& structures, const BottomRequest& request);

	// Builds or updates the top-level structure over the bottom-level structures of the lists,
	// placed by `instances`. False, with nothing built, on a device without ray tracing (one ERROR
	// per device); `created` says whether a new structure replaced the previous one, so that
	// descriptor sets naming it must be written again.
	bool buildTop(Device& device, Structures& structures, const std::vector<const std::vector<AccelerationStructure>*>& bottoms,
		std::span<const pod::Instance> instances, bool* created = nullptr);

	// Gives the material the default ray-tracing stages under the ray-tracing pipeline name
	// (generation, miss, closest hit, in this order) unless it has a generation stage there, and
	// lets the generation stage reach the top-level buffer. True when it attached them.
	bool attachDefaultShaders(Material& material, const Buffer& tlasBuffer);

	// Destroys every structure and buffer of the record now.
	void destroy(Device& device, Structures& structures);
}
