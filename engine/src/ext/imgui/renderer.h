#pragma once
// The debug GUI on the GPU: the library's Vulkan back end inside the "Gui" layer's render pass.

#include <vulkan/vulkan.h>

struct ImDrawData;

namespace ext::vulkan {
	class RenderMode;
}

namespace ext::imgui::renderer {
	// Starts the back end in the layer's render pass (subpass 0) with the pool, uploads the fonts
	// and binds the draw callback under key 0.
	void start(ext::vulkan::RenderMode& layer, VkDescriptorPool pool);
	// Before a frame: binds the callback again to a layer made anew (a scene change makes one), and
	// follows the swapchain's image count.
	void follow();
	// After a frame: keeps a copy of its draw data, which the callback draws until the next.
	void keep(const ImDrawData& data);
	// Waits for the layer's work, unbinds the callback and shuts the back end down.
	void stop();
}
