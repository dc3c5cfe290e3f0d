#pragma once

#include <string>

namespace ext::vulkan {
	// Base of the render modes.
	class RenderMode {
	public:
		virtual ~RenderMode() = default;
		// The registered name; empty for the main unnamed mode.
		virtual std::string getName() const { return ""; }

		// Factor on the renderer's size when no explicit size is set; 0 counts as 1.
		float scale = 0;
	};
}
