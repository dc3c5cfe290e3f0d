#include <zy/ext/vulkan/rendermode.h>

// No device yet: a render mode holds no GPU objects.
void ext::vulkan::RenderMode::destroy() {}
