#include <zy/ext/vulkan/graphic.h>

// No device yet: a graphic holds no GPU objects.
void ext::vulkan::Graphic::destroy() {}
