#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

// The rules textures follow that need no device: the image and view type an extent gets, how many
// mip levels it has room for, the format of an in-memory image, how many bytes an upload needs, and
// the access masks and stages of a layout change.
namespace ext::vulkan::texture {
	struct Shape {
		VkImageType type = VK_IMAGE_TYPE_2D;
		VkImageViewType viewType = VK_IMAGE_VIEW_TYPE_2D;
		// False when no image can have this extent and layer count (a volume with several layers).
		bool valid = true;
	};

	// From the extent and layer count: a row of texels is 1-D, a flat picture 2-D (a cube with six
	// square layers), anything else 3-D. A 3-D image has one layer, so a texel-sized extent with several
	// layers is a flat 2-D array (a cube with six) instead.
	Shape shapeOf(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t layers);
	// The given view type with the image type it needs; other values fall back to shapeOf.
	Shape shapeOf(VkImageViewType viewType, std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t layers);

	// A full chain for the largest dimension the shape uses (1-D: width, 2-D: width and height,
	// 3-D: all three); a request of 0 means a single level.
	std::uint32_t mipLevels(const Shape& shape, std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t requested);

	// Integer and stencil formats cannot be filtered linearly.
	bool isIntegerFormat(VkFormat format);
	bool isDepthFormat(VkFormat format);

	// The format of an 8-bit image by its channel count; VK_FORMAT_UNDEFINED with the reason in
	// `error` when the channels or bits per pixel are not those of 8-bit R, RG, RGB or RGBA.
	VkFormat formatOfImage(std::uint64_t channels, std::uint64_t bitsPerPixel, bool srgb, std::string& error);

	// Bytes of one layer of that extent in that format (whole blocks for block-compressed formats);
	// 0 for formats whose size this engine does not know.
	std::uint64_t layerBytes(VkFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t depth);

	struct Barrier {
		VkAccessFlags srcAccess = 0;
		VkAccessFlags dstAccess = 0;
		VkPipelineStageFlags srcStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
		VkPipelineStageFlags dstStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
	};
	// What a change from one layout to another must wait for and make visible.
	Barrier layoutBarrier(VkImageLayout oldLayout, VkImageLayout newLayout);

	// The layout an attachment is in after its render pass.
	VkImageLayout remapRenderpassLayout(VkImageLayout layout);
}
