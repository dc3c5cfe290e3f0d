#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	// The key a graphic's pipelines are built and recorded under: which render mode draws it, in
	// which subpass, at what size, and the fixed-function state that decides the pipeline.
	struct GraphicDescriptor {
		// The render mode meant to draw the graphic: its name or its target.
		std::string renderMode;
		std::string pipeline;
		std::uint32_t subpass = 0;
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::uint8_t views = 1;
		VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
		struct {
			bool test = true;
			bool write = true;
		} depth;
		// Set when the descriptor names neither the binding mode nor its target.
		bool invalid = false;
	};

	// A drawable: GPU buffers made from a mesh, its material and pipelines. Also an entity
	// component and every render mode's blitter. Move-only: copies would share GPU objects.
	class Graphic {
	public:
		Graphic() = default;
		Graphic(const Graphic&) = delete;
		Graphic& operator=(const Graphic&) = delete;
		Graphic(Graphic&&) = default;
		Graphic& operator=(Graphic&&) = default;

		// Records the graphic's draw for the descriptor's pipeline; nothing while it has none.
		void record(VkCommandBuffer commandBuffer, const GraphicDescriptor& descriptor, std::uint32_t pass = 0, std::uint32_t draw = 0) const;
		// Releases the pipelines, material and GPU buffers.
		void destroy();

		GraphicDescriptor descriptor;
		// Set once the graphic's buffers and pipelines exist.
		bool initialized = false;
		// Cleared, the renderer leaves the graphic out of recording and drawing.
		bool process = true;
	};
}
