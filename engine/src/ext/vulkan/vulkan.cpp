#include <zy/ext/vulkan/vulkan.h>

// Without a device yet: the lifecycle runs through and draws nothing, and no mode is registered.
void ext::vulkan::initialize() {}
void ext::vulkan::tick() {}
void ext::vulkan::render() {}
void ext::vulkan::destroy(bool) {}
void ext::vulkan::flushCommandBuffers() {}
void ext::vulkan::synchronize(std::uint8_t) {}

bool ext::vulkan::hasRenderMode(const std::string&, bool) { return false; }

ext::vulkan::RenderMode& ext::vulkan::getRenderMode(const std::string&, bool) {
	static RenderMode none;
	return none;
}

void ext::vulkan::removeRenderMode(RenderMode* mode, bool free) {
	if (!mode) return;
	mode->destroy();
	if (free) delete mode;
}

namespace {
	thread_local ext::vulkan::RenderMode* currentRenderMode = nullptr;
}

ext::vulkan::RenderMode* ext::vulkan::getCurrentRenderMode() { return currentRenderMode; }
void ext::vulkan::setCurrentRenderMode(RenderMode* mode) { currentRenderMode = mode; }
