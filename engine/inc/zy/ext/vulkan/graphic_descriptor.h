#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/ext/json/value.h>
#include <zy/utils/mesh/mesh.h>

namespace ext::vulkan {
	// The key a graphic's pipelines are built and recorded under: which render mode draws it, with
	// which pipeline name, in which subpass, its stream layouts and the fixed-function state.
	struct GraphicDescriptor {
		// The render mode meant to draw the graphic: its name or its target.
		std::string renderMode;
		std::string pipeline;
		std::uint32_t subpass = 0;
		// 0: the renderer's size when recorded.
		std::uint64_t width = 1;
		std::uint64_t height = 1;
		// The binding mode's view count; the depth of a compute dispatch (0 counts as 1).
		std::uint64_t views = 1;
		VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
		struct Inputs {
			zy::Mesh::Input vertex;
			zy::Mesh::Input index;
			zy::Mesh::Input instance;
			zy::Mesh::Input indirect;
		} inputs;
		// Graphic buffers that existed before the mesh's buffers were made.
		std::uint64_t bufferOffset = 0;
		VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
		VkPolygonMode polygonMode = VK_POLYGON_MODE_FILL;
		VkCullModeFlags cullMode = VK_CULL_MODE_BACK_BIT;
		VkFrontFace frontFace = VK_FRONT_FACE_CLOCKWISE;
		float lineWidth = 1.0f;
		struct {
			bool test = true;
			bool write = true;
			VkCompareOp operation = VK_COMPARE_OP_GREATER_OR_EQUAL;
			struct {
				bool enable = false;
				float constant = 0;
				float slope = 0;
				float clamp = 0;
			} bias;
		} depth;
		// The binding mode declines the graphic: no pipeline is built for this descriptor.
		bool invalid = false;

		// Two descriptors with one hash select one pipeline. Sizes, bind point, stream layouts,
		// buffer offset and `invalid` take no part.
		std::uint64_t hash() const;
		// Overrides from an object: "front face", "cull mode", "depth bias". Unknown strings and
		// other types leave a field as it is; absent keys are left in the object as nulls.
		void parse(ext::json::Value& json);
	};
}
