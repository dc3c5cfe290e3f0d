#pragma once

#include <mutex>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	// One VkSampler. Records from the cache (retrieve) do not own theirs; a record made with
	// initialize does and destroys it.
	struct Sampler {
		struct Descriptor {
			VkFilter minFilter = VK_FILTER_LINEAR;
			VkFilter magFilter = VK_FILTER_LINEAR;
			VkBorderColor borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
			VkSamplerAddressMode addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
			VkSamplerAddressMode addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
			VkSamplerAddressMode addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
			bool unnormalizedCoordinates = false;
			bool compareEnable = false;
			VkCompareOp compareOp = VK_COMPARE_OP_ALWAYS;
			VkSamplerMipmapMode mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
			float mipLodBias = 0;
			float minLod = 0;
			float maxLod = 0;
			bool anisotropyEnable = true;
			float maxAnisotropy = 16;
			bool reductionEnable = false;
			VkSamplerReductionMode reductionMode = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE;
			// Not part of the key: where descriptor writes find the sampler once it exists.
			VkDescriptorImageInfo info{};

			// Whether both describe the same sampler (every member but info).
			bool sameKey(const Descriptor& other) const;
		};

		Device* device = nullptr; // null: the record does not own `sampler`
		VkSampler sampler = VK_NULL_HANDLE;
		Descriptor descriptor;
		[[no_unique_address]] descriptorSources::Mark mark;

		// The shared sampler for the descriptor, created on the global device the first time it is
		// asked for. The returned record does not own it. Safe from any thread.
		static Sampler retrieve(const Descriptor& descriptor);
		// Destroys every cached sampler and empties the cache (at shutdown, with the GPU idle).
		static void clearCache();
		// Number of cached samplers.
		static std::size_t cached();

		// Creates the VkSampler from `descriptor` on the device and makes this record its owner.
		// Anisotropy is switched off in the descriptor when the device has not enabled it.
		void initialize(Device& device);
		// Destroys the VkSampler when this record owns it; the flag is not used.
		void destroy(bool defer = false);

		// The cache: owned records in creation order, guarded by `mutex`.
		static zy::stl::vector<Sampler> samplers;
		static std::mutex mutex;
	};

	namespace texture {
		// Integer and stencil formats, and formats the device cannot filter linearly, are sampled
		// with nearest filtering and nearest mip selection whatever the descriptor asked for.
		void enforceFilterFromFormat(Sampler::Descriptor& descriptor, VkFormat format, bool linearFilterSupported = true);
	}
}
