// The Vulkan loader unloads the CPU driver at instance destruction; its leaked
// start-up allocations then have no module to symbolise against and the leak
// checker cannot suppress them. Keeping the driver loaded makes reports clean.
// The validation layer's synchronisation checks (VK_LAYER_SETTINGS_PATH names the
// settings that turn them on) keep state of their own past the layer's unload:
// kept loaded, that state stays reachable and the leak checks can stay on.
#include <cstdlib>

#include <dlfcn.h>

__attribute__((constructor)) static void keepLavapipeLoaded() {
	dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
	if (std::getenv("VK_LAYER_SETTINGS_PATH")) dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
}
