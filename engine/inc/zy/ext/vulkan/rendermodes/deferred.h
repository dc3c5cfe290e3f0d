#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/vulkan/rendermode.h>

namespace ext::vulkan {
	// Deferred shading of the scene, the main 3D view. Geometry subpasses (one per view) write an
	// object id per pixel ("id": instance + 1, triangle + 1; 0 where nothing was drawn) and depth;
	// a compute pass lights them into "color" (also "output"), "bright" and "motion" from the
	// scene graph's storage buffers; an optional bloom pass runs over "color", "bright" and
	// "scratch". The swapchain mode shows "output" through this mode's blitter. Meant to carry the
	// empty name: under any other it accepts no graphic. The scene's behavior holds it as an
	// entity component.
	class DeferredRenderMode : public RenderMode {
	public:
		std::string getType() const override { return "Deferred"; }
		GraphicDescriptor bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass = 0) override;
		void initialize(Device& device) override;
		using RenderMode::createCommandBuffers;
		void createCommandBuffers(const std::vector<Graphic*>& graphics) override;
		// Re-creates the attachments after a resize and, on a resize or rebuild, binds the scene
		// graph's storage buffers again and rewrites the blitter's descriptor sets.
		void tick() override;
		void render() override;
		void destroy() override;
		VkSubmitInfo queue() override;

		// The frame size: the size the render target's images were made at (`width` and `height`,
		// or the renderer's size times `scale`, when they were made).
		std::uint32_t frameWidth() const;
		std::uint32_t frameHeight() const;

	protected:
		bool records() const override { return true; }
	};

	namespace deferredmode {
		// The lighting shader's file under the lighting folder for the settings: "comp.spv" with
		// "rt.", "vxgi." and "msaa." variants, and "uv." in front where buffer addresses let the
		// pass read texture coordinates (the ray-traced variants always do).
		std::string lightingShaderFile(bool rt, bool vxgi, std::uint8_t msaa, bool addressing = false);
		// The colour, brightness and scratch images' format. The lighting and bloom shaders declare
		// these storage images rgba32f, and a storage image must be used with the format its shader
		// declares, so the format holds whether or not high dynamic range is asked for.
		VkFormat colorFormat();
	}
}
