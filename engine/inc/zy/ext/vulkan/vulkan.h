#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <zy/ext/vulkan/mode_memo.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/thread/unique.h>

// The renderer's lifecycle, frame and render-mode registry, as the engine runtime drives them.
namespace ext::vulkan {
	// Device on the host's window, swapchain, fallback textures, every registered render mode.
	void initialize();
	// Per-frame upkeep: lazy initialisation of new modes, swapchain recreation after a resize,
	// new pipelines and re-recording.
	void tick();
	// Draws the enabled render modes in their fixed order and presents.
	void render();
	// Releases every GPU object; the pipeline cache is written back.
	void destroy(bool defer = false);
	// Waits for and frees the command buffers parked for deferred submission.
	void flushCommandBuffers();
	// Bit 1: wait for every registered render mode's fences; bit 2: wait for the device to go idle.
	void synchronize(std::uint8_t flags = 3);

	// Registered modes in registration order. The first is the swapchain mode made at load.
	extern zy::stl::vector<RenderMode*> renderModes;
	// Registered modes by the name given at registration; changed through addRenderMode and
	// removeRenderMode, which tell the registry (callers remember what they found in it).
	extern zy::stl::unordered_map<std::string, RenderMode*> renderModesMap;
	// Per thread: the mode that thread is drawing, or null.
	extern zy::ThreadUnique<RenderMode*> currentRenderMode;

	// Names the mode, appends it and maps the name to it; raises a rebuild.
	RenderMode* addRenderMode(RenderMode* mode, const std::string& name);
	// Takes the mode out of list and map (the map entry of its name, whichever mode it holds),
	// releases its GPU objects, deletes it when asked; raises a rebuild.
	void removeRenderMode(RenderMode* mode, bool free = true);
	// By name (byName) or type. A name nobody has falls back to the last unnamed mode, else the
	// first; a type nobody has to the first. Null only while there is no mode at all.
	RenderMode* getRenderMode(const std::string& name, bool byName = true);
	// getRenderMode(name, true), answered from `memo` while the registry is unchanged since a
	// look-up found the name in the table; a name the table lacks is looked up every time.
	RenderMode* getRenderMode(const std::string& name, registry::ModeMemo& memo);
	// By name also compares types: any mode of type `name` counts.
	bool hasRenderMode(const std::string& name, bool byName = true);
	// Every mode of the ordered list with one of the names (or types), grouped by the names' order.
	std::vector<RenderMode*> getRenderModes(const std::vector<std::string>& names, bool byName = true);
	std::vector<RenderMode*> getRenderModes(const std::string& name, bool byName = true);
	// The modes taking part in frames: the registered ones and those the current scene's
	// entities hold, each once, ordered: other names, "Gui", unnamed, "Swapchain".
	std::vector<RenderMode*> fetchRenderModes();
	namespace registry {
		// The frame order of a list of modes (each mode once).
		std::vector<RenderMode*> order(const std::vector<RenderMode*>& modes);
		// Puts a new, unnamed swapchain mode first unless a swapchain mode is listed: the state of
		// a fresh load, which every start needs.
		void restoreSwapchainMode();
		// Called by every change the frame order depends on (a mode renamed, the
		// current scene's entity list emptied, rebuilt or marked stale): each thread keeps its
		// order until then.
		void changed();
		// Called by every mode as it is made and destroyed: the frame order is made again.
		void modesMadeOrGone();
	}

	RenderMode* getCurrentRenderMode();
	RenderMode* getCurrentRenderMode(std::thread::id thread);
	void setCurrentRenderMode(RenderMode* mode);
	void setCurrentRenderMode(RenderMode* mode, std::thread::id thread);
}
