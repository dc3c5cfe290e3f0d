#pragma once

#include <zy/ext/vulkan/rendermode.h>

namespace ext::vulkan {
	// Renders into its own target (a light's shadow map, a screen in the scene). Behaviors hold
	// it as an entity component.
	class RenderTargetRenderMode : public RenderMode {
	public:
		std::string getType() const override { return "RenderTarget"; }
	};
}
