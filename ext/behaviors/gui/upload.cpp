#include "upload.h"

#include <cstring>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	bool coherentMemory(const ext::vulkan::Buffer& buffer) {
		const ext::vulkan::Device& device = buffer.device ? *buffer.device : ext::vulkan::device;
		const auto type = buffer.allocationInfo.memoryType;
		if (type >= device.memoryProperties.memoryTypeCount) return false;
		return device.memoryProperties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
	}
}

void ext::gui::writeBlock(ext::vulkan::Buffer& buffer, const void* data, std::size_t size, ext::vulkan::RenderMode* reader) {
	if (!buffer.buffer) return;
	if (reader && reader->hasWorkInFlight()) reader->synchronize(UINT64_MAX);
	// Memory that needs flushing goes the way that flushes it; a larger block makes the buffer anew.
	if (size > buffer.size || !coherentMemory(buffer)) {
		buffer.update(data, size, false);
		return;
	}
	void* target = buffer.mapped ? buffer.mapped : buffer.map();
	if (target) std::memcpy(target, data, size);
}

ext::vulkan::RenderMode* ext::gui::findRenderMode(const std::string& name) {
	// The registry answers a name nobody has with another mode.
	if (!ext::vulkan::hasRenderMode(name, true)) return nullptr;
	auto* mode = ext::vulkan::getRenderMode(name, true);
	return mode && mode->getName() == name ? mode : nullptr;
}

ext::vulkan::RenderMode* ext::gui::findRenderMode(const std::string& name, ext::vulkan::registry::ModeMemo& memo) {
	auto* mode = ext::vulkan::getRenderMode(name, memo);
	if (mode && mode->getName() == name) return mode;
	// Not in the table of named modes: perhaps a mode an entity holds without registering it.
	return findRenderMode(name);
}

ext::vulkan::Buffer* ext::gui::VertexBlock::find(ext::vulkan::Material& material) {
	if (looked && material.shaders.data() == shaders && material.shaders.size() == count) return buffer;
	looked = true;
	shaders = material.shaders.data();
	count = material.shaders.size();
	buffer = nullptr;
	if (!material.hasShader("vertex")) return nullptr;
	auto& shader = material.getShader("vertex");
	if (shader.hasUniform(name)) buffer = &shader.getUniformBuffer(name);
	return buffer;
}
