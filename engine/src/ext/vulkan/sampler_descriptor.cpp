/*
 * Compares sampler descriptors for the cache and restricts filtering to what a texture format
 * allows.
 */
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture_rules.h>

// A field left out here would let two different samplers share one cache entry, so a new creation
// parameter belongs in this list too.
bool ext::vulkan::Sampler::Descriptor::sameKey(const Descriptor& other) const {
	return minFilter == other.minFilter && magFilter == other.magFilter && borderColor == other.borderColor
		&& addressModeU == other.addressModeU && addressModeV == other.addressModeV && addressModeW == other.addressModeW
		&& unnormalizedCoordinates == other.unnormalizedCoordinates && compareEnable == other.compareEnable
		&& compareOp == other.compareOp && mipmapMode == other.mipmapMode && mipLodBias == other.mipLodBias
		&& minLod == other.minLod && maxLod == other.maxLod && anisotropyEnable == other.anisotropyEnable
		&& maxAnisotropy == other.maxAnisotropy && reductionEnable == other.reductionEnable
		&& reductionMode == other.reductionMode;
}

void ext::vulkan::texture::enforceFilterFromFormat(Sampler::Descriptor& descriptor, VkFormat format, bool linearFilterSupported) {
	// Non-integer formats with linear support keep their filters; the rest fall to nearest.
	if (!isIntegerFormat(format) && linearFilterSupported) return;
	descriptor.minFilter = VK_FILTER_NEAREST;
	descriptor.magFilter = VK_FILTER_NEAREST;
	// Blending between mip levels is linear filtering as well, which such formats do not allow.
	descriptor.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
}
