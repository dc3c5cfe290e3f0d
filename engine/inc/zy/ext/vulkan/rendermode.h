#pragma once

#include <string>

#include <zy/ext/vulkan/graphic.h>

namespace ext::vulkan {
	// Base of the render modes.
	class RenderMode {
	public:
		virtual ~RenderMode() = default;
		// The registered name; empty for the main unnamed mode.
		virtual std::string getName() const { return ""; }
		// Releases the mode's GPU objects.
		virtual void destroy();

		// The graphic that blits the mode's output.
		Graphic& getBlitter() { return blitter; }

		// Factor on the renderer's size when no explicit size is set; 0 counts as 1.
		float scale = 0;
		// Cleared, the renderer skips the mode.
		bool execute = true;

	protected:
		Graphic blitter;
	};
}
