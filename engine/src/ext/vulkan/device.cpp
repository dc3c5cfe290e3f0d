#include <zy/ext/vulkan/device.h>

ext::vulkan::Device ext::vulkan::device;
