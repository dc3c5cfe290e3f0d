#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/allocator.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture_rules.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	// One image with its view, memory and sampler. A plain record: copies share the handles,
	// the destructor frees nothing, and only the creating record releases them (`destroy`);
	// aliases never do. A texture is changed by one thread at a time.
	struct Texture {
		Device* device = nullptr;
		bool aliased = false;
		VkImage image = VK_NULL_HANDLE;
		VkImageView view = VK_NULL_HANDLE;
		VkImageType type = VK_IMAGE_TYPE_2D;
		VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D;
		// The layout the last operation of this record left the image in.
		VkImageLayout imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
		VkDescriptorImageInfo descriptor{};
		VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
		bool srgb = false;
		Sampler sampler;
		Allocation allocation = nullptr;
		AllocationInfo allocationInfo{};
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::uint32_t depth = 0;
		std::uint32_t layers = 0;
		// Mip levels; before creation a request: 0 for one level, anything else for a full chain.
		std::uint32_t mips = 1;
		[[no_unique_address]] descriptorSources::Mark mark;

		static constexpr VkFormat DefaultFormat = VK_FORMAT_R8G8B8A8_UNORM;

		// Only records the device, extent and shape; no Vulkan call.
		void initialize(Device& device, std::uint32_t width, std::uint32_t height, std::uint32_t depth = 1, std::uint32_t layers = 1);
		void initialize(Device& device, VkImageViewType viewType, std::uint32_t width, std::uint32_t height, std::uint32_t depth = 1,
			std::uint32_t layers = 1);

		// Creates image, view and sampler and uploads `data` (layer after layer) when given. Data
		// shorter than the extent needs is refused (ERROR, nothing uploaded); so is an extent no
		// image can have. Returns whether the texture was created.
		bool fromBuffers(const void* data, std::size_t size, VkFormat format, std::uint32_t width, std::uint32_t height,
			std::uint32_t depth, std::uint32_t layers, Device& device, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		bool fromBuffers(const void* data, std::size_t size, VkFormat format, std::uint32_t width, std::uint32_t height,
			std::uint32_t depth = 1, std::uint32_t layers = 1, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		// From an 8-bit image; its channel count picks the format (three channels are widened to four).
		bool loadFromImage(const zy::Image& image, Device& device, VkFormat format = DefaultFormat,
			VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT, VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		bool loadFromImage(const zy::Image& image, VkFormat format = DefaultFormat, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		// Opens the image file (rows flipped) and loads it.
		bool loadFromFile(const std::string& path, Device& device, VkFormat format = DefaultFormat,
			VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT, VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		bool loadFromFile(const std::string& path, VkFormat format = DefaultFormat, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT,
			VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

		// Uploads one layer into mip 0 and rebuilds its mips; the image is left in `layout`
		// (UNDEFINED keeps the current one). Refused (ERROR) when `size` is short of one layer.
		bool update(const void* data, std::size_t size, VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED, std::uint32_t layer = 0);
		// The same from an image of exactly the texture's width and height; keeps the current layout.
		bool update(const zy::Image& image, VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED, std::uint32_t layer = 0);

		// A sampled and storage image in GENERAL layout.
		void asRenderTarget(Device& device, std::uint32_t width, std::uint32_t height, VkFormat format = VK_FORMAT_R8G8B8A8_UNORM);

		// Records the blits that rebuild mips 1.. of one layer from mip 0 (all levels in TRANSFER_DST).
		void generateMipmaps(VkCommandBuffer commandBuffer, std::uint32_t layer = 0);
		void updateDescriptors();
		bool generated() const { return view != VK_NULL_HANDLE; }

		// Non-owning copies.
		void aliasTexture(const Texture& other);
		Texture alias() const;

		static void setImageLayout(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
			const VkImageSubresourceRange& range);
		static void setImageLayout(VkCommandBuffer commandBuffer, VkImage image, VkImageAspectFlags aspectMask, VkImageLayout oldLayout,
			VkImageLayout newLayout, std::uint32_t mipLevels);
		static VkImageLayout remapRenderpassLayout(VkImageLayout layout) { return texture::remapRenderpassLayout(layout); }

		// Releases image, view, memory and an owned sampler now, or queues a copy for the scene
		// storage's release when deferred. Aliases and empty records are left alone.
		void destroy(bool defer = false);

	protected:
		void setExtent(Device& device, const texture::Shape& shape, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
			std::uint32_t layers);
	};

	struct Texture2D : public Texture {
		Texture2D() { type = VK_IMAGE_TYPE_2D; viewType = VK_IMAGE_VIEW_TYPE_2D; }
		// The layer read back as 8-bit RGBA; empty when the texture was never created.
		zy::Image screenshot(std::uint32_t layer = 0) const;
		static Texture2D empty;
	};
	struct Texture3D : public Texture {
		Texture3D() { type = VK_IMAGE_TYPE_3D; viewType = VK_IMAGE_VIEW_TYPE_3D; }
		// One depth slice read back as 8-bit RGBA.
		zy::Image screenshot(std::uint32_t slice = 0) const;
		static Texture3D empty;
	};
	struct TextureCube : public Texture {
		TextureCube() { type = VK_IMAGE_TYPE_2D; viewType = VK_IMAGE_VIEW_TYPE_CUBE; }
		static TextureCube empty;
	};

	namespace gc {
		// Textures released with deferral, destroyed when the scene storage is released.
		extern zy::stl::vector<Texture> textures;
		extern std::mutex mutex;
		// Destroys every queued texture now and empties the list.
		void destroyTextures();
	}

	namespace texture {
		// Records one image barrier over the range.
		void recordBarrier(VkCommandBuffer commandBuffer, VkImage image, const VkImageSubresourceRange& range, VkImageLayout from,
			VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage);

		// The create record of a single-sample, exclusively owned image starting out undefined.
		VkImageCreateInfo imageInfo(VkImageType type, VkFormat format, VkExtent3D extent, std::uint32_t mips, std::uint32_t layers,
			VkImageUsageFlags usage, VkImageTiling tiling, VkImageCreateFlags flags = 0);
		// Creates the image and its memory; a failure is logged and stops the program.
		void createImage(const VkImageCreateInfo& info, MemoryUsage usage, VkImage& image, Allocation& allocation, AllocationInfo& allocationInfo);
		// A colour view over the first mips and layers with the identity swizzle; a failure stops the program.
		VkImageView createView(Device& device, VkImage image, VkImageViewType viewType, VkFormat format, std::uint32_t mips, std::uint32_t layers);

		// One 2-D slice of an image to read back: mip 0 of `layer`, depth `slice`, in `layout`.
		struct ReadBack {
			VkImage image = VK_NULL_HANDLE;
			VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
			VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
			std::uint32_t mips = 1;
			std::uint32_t width = 0;
			std::uint32_t height = 0;
			std::uint32_t layer = 0;
			std::uint32_t slice = 0;
			VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
		};
		// The slice as 8-bit RGBA; the image is left in its layout. Empty when it cannot be read.
		zy::Image readBack(Device& device, const ReadBack& source);

		// Fallback textures: the data root's "/textures/missing.png", else a magenta and black checker.
		void createFallbacks(Device& device);
		// Destroys the fallbacks and every cached sampler at once (the GPU is idle) and empties the cache.
		void destroyFallbacks();
	}
}
