#include <zy/ext/vulkan/graphic.h>

// Graphics hold no pipelines yet: there is nothing to record or release.
void ext::vulkan::Graphic::record(VkCommandBuffer, const GraphicDescriptor&, std::uint32_t, std::uint32_t) const {}
void ext::vulkan::Graphic::destroy() { initialized = false; }
