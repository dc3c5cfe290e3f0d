/*
 * Creates Vulkan samplers and shares them through a process-wide cache keyed by descriptor.
 * retrieve() returns a copy of a matching record or creates one under the mutex, and clearCache()
 * destroys them all. initialize() and destroy() report to descriptorSources that a sampler
 * changed.
 */
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>

// Constant-initialised: textures may be created from load-time code and worker threads.
constinit zy::stl::vector<ext::vulkan::Sampler> ext::vulkan::Sampler::samplers;
constinit std::mutex ext::vulkan::Sampler::mutex;

ext::vulkan::Sampler ext::vulkan::Sampler::retrieve(const Descriptor& descriptor) {
	// Cached records hold the descriptor as created: compare against what creation makes of the
	// request, or every request asking for anisotropy the device lacks would add another sampler.
	Descriptor key = descriptor;
	if (!ext::vulkan::device.enabledFeatures.samplerAnisotropy) key.anisotropyEnable = false;

	std::lock_guard lock(mutex);
	for (const auto& cached : samplers) {
		if (!cached.descriptor.sameKey(key)) continue;
		Sampler copy = cached;
		// Without a device, destroy() on the copy frees nothing, so the handle stays with the
		// cache.
		copy.device = nullptr;
		return copy;
	}
	// Created with the lock still held, so two threads asking for the same sampler cannot both add
	// one.
	auto& created = samplers.emplace_back();
	created.descriptor = key;
	created.initialize(ext::vulkan::device);
	Sampler copy = created;
	copy.device = nullptr;
	return copy;
}

// Copies handed out earlier keep their handle value, so they must not be used after this.
void ext::vulkan::Sampler::clearCache() {
	std::lock_guard lock(mutex);
	for (auto& cached : samplers) cached.destroy(false);
	samplers.clear();
}

std::size_t ext::vulkan::Sampler::cached() {
	std::lock_guard lock(mutex);
	return samplers.size();
}

void ext::vulkan::Sampler::initialize(Device& device) {
	this->device = &device;
	// Vulkan forbids enabling anisotropy when the device feature is off.
	if (!device.enabledFeatures.samplerAnisotropy) descriptor.anisotropyEnable = false;

	VkSamplerCreateInfo info{};

	info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
	info.magFilter = descriptor.magFilter;
	info.minFilter = descriptor.minFilter;
	info.mipmapMode = descriptor.mipmapMode;
	info.addressModeU = descriptor.addressModeU;
	info.addressModeV = descriptor.addressModeV;
	info.addressModeW = descriptor.addressModeW;
	info.mipLodBias = descriptor.mipLodBias;
	info.anisotropyEnable = descriptor.anisotropyEnable;
	info.maxAnisotropy = descriptor.maxAnisotropy;
	info.compareEnable = descriptor.compareEnable;
	info.compareOp = descriptor.compareOp;
	info.minLod = descriptor.minLod;
	info.maxLod = descriptor.maxLod;
	info.borderColor = descriptor.borderColor;
	info.unnormalizedCoordinates = descriptor.unnormalizedCoordinates;

	// Declared outside the condition, since `info.pNext` may point to it until vkCreateSampler
	// returns.
	VkSamplerReductionModeCreateInfo reduction{};

	reduction.sType = VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO;
	if (descriptor.reductionEnable) {
		reduction.reductionMode = descriptor.reductionMode;
		info.pNext = &reduction;
	}
	ZY_VK_CHECK(vkCreateSampler(device.logicalDevice, &info, nullptr, &sampler));
	descriptor.info.sampler = sampler;
	descriptorSources::changed();
}

void ext::vulkan::Sampler::destroy(bool) {
	// Records that never got a device or a handle are passed over.
	if (device && sampler && device->logicalDevice) vkDestroySampler(device->logicalDevice, sampler, nullptr);
	sampler = VK_NULL_HANDLE;
	descriptorSources::changed();
}
