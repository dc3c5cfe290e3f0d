#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/vulkan/rendermode.h>

// The renderer's lifecycle, frame and render-mode registry, as the engine runtime drives them.
namespace ext::vulkan {
	// Device on the host's window, swapchain, fallback textures, every registered render mode.
	void initialize();
	// Per-frame upkeep: new pipelines, rebuilds and re-recording after resizes.
	void tick();
	// Draws the enabled render modes in their fixed order and presents.
	void render();
	// Releases every GPU object; the pipeline cache is written back.
	void destroy(bool defer = false);
	// Submits the command buffers parked for deferred submission.
	void flushCommandBuffers();
	// Bit 1: wait for every render mode's fences; bit 2: wait for the device to go idle.
	void synchronize(std::uint8_t flags = 3);

	// Whether a render mode is registered under that name (by type when byName is false).
	bool hasRenderMode(const std::string& name, bool byName = true);
	// The render mode registered under that name; ask hasRenderMode first.
	RenderMode& getRenderMode(const std::string& name, bool byName = true);
	// Takes the mode out of the registry and releases its GPU objects; deletes it when asked.
	void removeRenderMode(RenderMode* mode, bool free = true);

	// The mode the calling thread is drawing, or null; the renderer sets it around each mode's
	// render step.
	RenderMode* getCurrentRenderMode();
	void setCurrentRenderMode(RenderMode* mode);
}
