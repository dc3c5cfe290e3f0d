#include <zy/ext/imgui/imgui.h>

// No debug GUI yet: nothing to draw or tear down.
void ext::imgui::tick() {}
void ext::imgui::terminate() {}
