// The Vulkan loader unloads the CPU driver at instance destruction; its leaked
// start-up allocations then have no module to symbolise against and the leak
// checker cannot suppress them. Keeping the driver loaded makes reports clean.
// The validation layer's synchronisation checks (VK_LAYER_SETTINGS_PATH names the
// settings that turn them on) keep state of their own that they never free: kept
// loaded, the layer has a module the leak checker can pass over, so those runs
// keep their leak checks for everything else.
#include <cstdlib>

#include <dlfcn.h>

namespace {
	bool synchronisationChecks() { return std::getenv("VK_LAYER_SETTINGS_PATH") != nullptr; }
}

__attribute__((constructor)) static void keepLavapipeLoaded() {
	dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
	if (synchronisationChecks()) dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
}

// The leak checker asks the program for these; builds without it never call it.
extern "C" const char* __lsan_default_suppressions() { return synchronisationChecks() ? "leak:libVkLayer_khronos_validation.so\n" : ""; }
