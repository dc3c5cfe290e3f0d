#pragma once

#include <string>

#include <zy/ext/json/value.h>
#include <zy/ext/vulkan/rendermode.h>

namespace ext::vulkan {
	// Renders into its own target (a light's shadow map, the interface layer, a screen in the
	// scene). `metadata.type` picks the attachments: "depth" and "vxgi" (depth layers), "rt",
	// "full" (attached by the creator), anything else a colour "albedo" and a "depth" per subpass.
	// Behaviors hold it as an entity component or register it by name.
	class RenderTargetRenderMode : public RenderMode {
	public:
		std::string getType() const override { return "RenderTarget"; }
		GraphicDescriptor bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass = 0) override;
		void initialize(Device& device) override;
		void createCommandBuffers(const std::vector<Graphic*>& graphics) override;
		void tick() override;
		void render() override;

	protected:
		bool records() const override { return true; }
	};

	namespace rendertargetmode {
		// One blit shader to attach: file, stage and pipeline name.
		struct BlitShader {
			std::string filename;
			VkShaderStageFlagBits stage = static_cast<VkShaderStageFlagBits>(0);
			std::string pipeline;
			bool operator==(const BlitShader&) const = default;
		};
		// What a mode's "shaders" entry asks for. `disabled` for false; `defaults` for any value
		// that lists nothing (the default pair then applies).
		struct BlitShaders {
			zy::stl::vector<BlitShader> shaders;
			bool disabled = false;
			bool defaults = false;
		};
		BlitShaders blitShaders(const ext::json::Value& entry);
		// The stage a file name's next-to-last dot-separated part names ("vert", "frag", "geom", "comp").
		VkShaderStageFlagBits stageOfFilename(const std::string& filename);
		// The default fragment shader's file under the blit folder: "frag.spv", or the post-process
		// name (the metadata's "postProcess" string, else "postProcess") followed by ".frag.spv".
		std::string defaultFragmentShader(const ext::json::Value& metadata, bool postProcess);
	}
}
