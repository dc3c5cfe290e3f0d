// The Vulkan loader unloads the CPU driver at instance destruction; its leaked
// start-up allocations then have no module to symbolise against and the leak
// checker cannot suppress them. Keeping the driver loaded makes reports clean.
#include <dlfcn.h>

__attribute__((constructor)) static void keepLavapipeLoaded() {
	dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
}
