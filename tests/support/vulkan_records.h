#pragma once
// Vulkan records made by hand for tests without a GPU: made-up handles, reflected stages and
// buffers, as the pipeline and recording code reads them.
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/shader.h>

namespace test {
	template <typename Handle>
	Handle fakeHandle(std::uintptr_t value) {
		return reinterpret_cast<Handle>(value);
	}

	inline VkDescriptorSetLayoutBinding layoutBinding(std::uint32_t binding, VkDescriptorType type, std::uint32_t count, VkShaderStageFlags stage) {
		return {binding, type, count, stage, nullptr};
	}

	// A reflected stage: what the pipeline code reads of a shader.
	inline ext::vulkan::Shader handShader(VkShaderStageFlagBits stage, const std::string& type, const std::string& pipeline,
		std::vector<VkDescriptorSetLayoutBinding> bindings = {}) {
		ext::vulkan::Shader shader;
		shader.filename = type + ".spv";
		shader.descriptor.stage = stage;
		shader.metadata.type = type;
		shader.metadata.pipeline = pipeline;
		for (auto& binding : bindings) binding.stageFlags = stage;
		shader.descriptorSetLayoutBindings = bindings;
		return shader;
	}

	// A buffer record with a made-up handle; aliased, so nothing ever releases it.
	inline ext::vulkan::Buffer handBuffer(std::uintptr_t handle, VkBufferUsageFlags usage, VkDeviceSize offset = 0) {
		ext::vulkan::Buffer buffer;
		buffer.aliased = true;
		buffer.buffer = fakeHandle<VkBuffer>(handle);
		buffer.usage = usage;
		buffer.descriptor = {buffer.buffer, offset, 64};
		return buffer;
	}
}
