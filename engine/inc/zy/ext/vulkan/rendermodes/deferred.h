#pragma once

#include <zy/ext/vulkan/rendermode.h>

namespace ext::vulkan {
	// Deferred shading of the scene. The scene's behavior holds it as an entity component.
	class DeferredRenderMode : public RenderMode {
	public:
		std::string getType() const override { return "Deferred"; }
	};
}
