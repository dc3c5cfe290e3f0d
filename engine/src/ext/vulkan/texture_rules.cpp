/*
 * Decides how a texture is laid out without touching a device: image and view type from its
 * extents, mip count, bytes per layer, and the access masks and stages of a layout transition. No
 * state is kept between calls. A Shape from either shapeOf overload feeds mipLevels, and
 * layerBytes rests on the format table in the unnamed namespace.
 */
#include <zy/ext/vulkan/texture_rules.h>

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace {
	using ext::vulkan::texture::Shape;

	// bit_width is floor(log2) + 1, the length of a chain down to one texel: 256 and 300 both give
	// 9. An extent of zero would give no level, so it is answered with 1.
	std::uint32_t mipLevelsFor(std::uint32_t largest) {
		return largest ? static_cast<std::uint32_t>(std::bit_width(largest)) : 1;
	}

	// An uncompressed format is a block of 1 by 1, so layerBytes needs one formula for both kinds.
	// Zero bytes means the size is not known.
	struct FormatBlock {
		std::uint32_t bytes = 0;
		std::uint32_t width = 1;
		std::uint32_t height = 1;
	};

	// Bytes per texel (or per block) of the core formats, by their numbers in the Vulkan headers.
	FormatBlock formatBlockOf(VkFormat format) {
		// The bounds are tested in rising order and each relies on the earlier ones having
		// returned, so the lines cannot be reordered. Format 37 fails f <= 36 and takes 4 bytes
		// from f <= 69.
		const auto f = static_cast<std::uint32_t>(format);
		if (f == 1) return {1};
		if (f <= 8) return {f ? 2u : 0u};
		if (f <= 15) return {1};
		if (f <= 22) return {2};
		if (f <= 36) return {3};
		if (f <= 69) return {4};
		if (f <= 76) return {2};
		if (f <= 83) return {4};
		if (f <= 90) return {6};
		if (f <= 97) return {8};
		if (f <= 100) return {4};
		if (f <= 103) return {8};
		if (f <= 106) return {12};
		if (f <= 109) return {16};
		if (f <= 112) return {8};
		if (f <= 115) return {16};
		if (f <= 118) return {24};
		if (f <= 121) return {32};
		if (f <= 123) return {4};
		// These are numbers 124 to 130, which must be taken out before the block ranges below, or
		// they would count as BC1. Combined formats add up both aspects: 4 + 1 bytes for D32 with
		// S8.
		switch (format) {
			case VK_FORMAT_D16_UNORM: return {2};
			case VK_FORMAT_X8_D24_UNORM_PACK32: return {4};
			case VK_FORMAT_D32_SFLOAT: return {4};
			case VK_FORMAT_S8_UINT: return {1};
			case VK_FORMAT_D16_UNORM_S8_UINT: return {3};
			case VK_FORMAT_D24_UNORM_S8_UINT: return {4};
			case VK_FORMAT_D32_SFLOAT_S8_UINT: return {5};
			default: break;
		}
		if (f <= 134) return {8, 4, 4};   // BC1
		if (f <= 138) return {16, 4, 4};  // BC2, BC3
		if (f <= 140) return {8, 4, 4};   // BC4
		if (f <= 146) return {16, 4, 4};  // BC5, BC6H, BC7
		if (f <= 150) return {8, 4, 4};   // ETC2 RGB8, RGB8A1
		if (f <= 152) return {16, 4, 4};  // ETC2 RGBA8
		if (f <= 154) return {8, 4, 4};   // EAC R11
		if (f <= 156) return {16, 4, 4};  // EAC R11G11
		if (f <= 184) {
			static constexpr std::uint32_t astc[14][2] = {
				{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6}, {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
			// Each block extent has two consecutive numbers, UNORM then SRGB, starting at 157:
			// format 163 gives (163 - 157) / 2 = 3, a block of 6 by 5.
			const auto& extent = astc[(f - 157) / 2];
			return {16, extent[0], extent[1]};
		}
		return {};
	}
}

// The tests run from flat to deep and the first match wins. 64x64x1 with six layers becomes a
// cube, 64x32x1 with six a 2-D array, and a lone 1x1x1 texel falls through to 3-D.
Shape ext::vulkan::texture::shapeOf(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t layers) {
	if (width > 1 && height == 1 && depth == 1)
		return {VK_IMAGE_TYPE_1D, layers == 1 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY};
	// Cube faces are square: six layers of any other picture are a plain array.
	const auto layered = layers == 6 && width == height ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
	if (height > 1 && depth == 1) return {VK_IMAGE_TYPE_2D, layers == 1 ? VK_IMAGE_VIEW_TYPE_2D : layered};
	if (layers <= 1) return {VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D};
	// Volumes have a single layer: several layers of texel-sized pictures are a 2-D array.
	if (depth <= 1) return {VK_IMAGE_TYPE_2D, layered};
	// Vulkan allows a 3-D image a single array layer, so this combination is returned with the
	// flag false.
	return {VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, false};
}

Shape ext::vulkan::texture::shapeOf(VkImageViewType viewType, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
	std::uint32_t layers) {
	switch (viewType) {
		case VK_IMAGE_VIEW_TYPE_1D:
		case VK_IMAGE_VIEW_TYPE_1D_ARRAY: return {VK_IMAGE_TYPE_1D, viewType};
		case VK_IMAGE_VIEW_TYPE_3D: return {VK_IMAGE_TYPE_3D, viewType, layers <= 1};
		case VK_IMAGE_VIEW_TYPE_2D:
		case VK_IMAGE_VIEW_TYPE_CUBE:
		case VK_IMAGE_VIEW_TYPE_2D_ARRAY:
		case VK_IMAGE_VIEW_TYPE_CUBE_ARRAY: return {VK_IMAGE_TYPE_2D, viewType};
		// The seven view types are handled above, so the extents decide just when the value names
		// none of them.
		default: return shapeOf(width, height, depth, layers);
	}
}

// The requested count acts as a switch: 0 gives one level, any other number the full chain. The
// shape selects the extents that count, so a 2-D image of 512x256 gets 10 levels whatever its
// depth.
std::uint32_t ext::vulkan::texture::mipLevels(const Shape& shape, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
	std::uint32_t requested) {
	if (requested == 0) return 1;
	switch (shape.type) {
		case VK_IMAGE_TYPE_1D: return mipLevelsFor(width);
		case VK_IMAGE_TYPE_2D: return mipLevelsFor(std::max(width, height));
		default: return mipLevelsFor(std::max({width, height, depth}));
	}
}

// Formats with a stencil part count as integer even when their depth part is normalized. readBack
// uses the answer to keep such images away from a blit.
bool ext::vulkan::texture::isIntegerFormat(VkFormat format) {
	switch (format) {
		case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT:
		case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R8G8_SINT:
		case VK_FORMAT_R8G8B8_UINT: case VK_FORMAT_R8G8B8_SINT:
		case VK_FORMAT_B8G8R8_UINT: case VK_FORMAT_B8G8R8_SINT:
		case VK_FORMAT_R8G8B8A8_UINT: case VK_FORMAT_R8G8B8A8_SINT:
		case VK_FORMAT_B8G8R8A8_UINT: case VK_FORMAT_B8G8R8A8_SINT:
		case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_SINT:
		case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R16G16_SINT:
		case VK_FORMAT_R16G16B16_UINT: case VK_FORMAT_R16G16B16_SINT:
		case VK_FORMAT_R16G16B16A16_UINT: case VK_FORMAT_R16G16B16A16_SINT:
		case VK_FORMAT_R32_UINT: case VK_FORMAT_R32_SINT:
		case VK_FORMAT_R32G32_UINT: case VK_FORMAT_R32G32_SINT:
		case VK_FORMAT_R32G32B32_UINT: case VK_FORMAT_R32G32B32_SINT:
		case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_R32G32B32A32_SINT:
		case VK_FORMAT_R64_UINT: case VK_FORMAT_R64_SINT:
		case VK_FORMAT_R64G64_UINT: case VK_FORMAT_R64G64_SINT:
		case VK_FORMAT_R64G64B64_UINT: case VK_FORMAT_R64G64B64_SINT:
		case VK_FORMAT_R64G64B64A64_UINT: case VK_FORMAT_R64G64B64A64_SINT:
		case VK_FORMAT_S8_UINT:
		case VK_FORMAT_D16_UNORM_S8_UINT:
		case VK_FORMAT_D24_UNORM_S8_UINT:
		case VK_FORMAT_D32_SFLOAT_S8_UINT:
			return true;
		default:
			return false;
	}
}

// S8_UINT has no depth part, so it answers false here but true in isIntegerFormat.
bool ext::vulkan::texture::isDepthFormat(VkFormat format) {
	switch (format) {
		case VK_FORMAT_D16_UNORM:
		case VK_FORMAT_X8_D24_UNORM_PACK32:
		case VK_FORMAT_D32_SFLOAT:
		case VK_FORMAT_D16_UNORM_S8_UINT:
		case VK_FORMAT_D24_UNORM_S8_UINT:
		case VK_FORMAT_D32_SFLOAT_S8_UINT:
			return true;
		default:
			return false;
	}
}

VkFormat ext::vulkan::texture::formatOfImage(std::uint64_t channels, std::uint64_t bitsPerPixel, bool srgb, std::string& error) {
	static constexpr VkFormat formats[4][2] = {
		{VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SRGB},
		{VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SRGB},
		{VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8_SRGB},
		{VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_SRGB},
	};
	// Clearing first keeps a message from an earlier call from being taken for a failure of this
	// one.
	error.clear();
	// This must precede the table lookup: with 0 channels the unsigned index channels - 1 would
	// wrap.
	if (channels < 1 || channels > 4) {
		error = fmt::format("Vulkan error: unsupported channels of {}", channels);
		return VK_FORMAT_UNDEFINED;
	}
	// Each channel must be 8 bits: 3 channels need 24, while 4 channels at 64 are refused.
	if (bitsPerPixel != channels * 8) {
		error = fmt::format("Vulkan error: unsupported BPP of {}", bitsPerPixel);
		return VK_FORMAT_UNDEFINED;
	}
	return formats[channels - 1][srgb ? 1 : 0];
}

// Partial blocks at the edges take a whole block: 10x10 in BC1 is 3 by 3 blocks of 8 bytes, 72 in
// all. Widening to 64 bits before the sums keeps large extents from overflowing, and a format of
// unknown size yields 0.
std::uint64_t ext::vulkan::texture::layerBytes(VkFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
	auto block = formatBlockOf(format);
	if (!block.bytes) return 0;
	const std::uint64_t columns = (std::uint64_t{width} + block.width - 1) / block.width;
	const std::uint64_t rows = (std::uint64_t{height} + block.height - 1) / block.height;
	return columns * rows * depth * block.bytes;
}

ext::vulkan::texture::Barrier ext::vulkan::texture::layoutBarrier(VkImageLayout oldLayout, VkImageLayout newLayout) {
	auto accessOf = [](VkImageLayout layout, bool source) -> VkAccessFlags {
		switch (layout) {
			case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
			case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL: return VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
			case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return VK_ACCESS_SHADER_READ_BIT;
			case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return VK_ACCESS_TRANSFER_READ_BIT;
			case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return VK_ACCESS_TRANSFER_WRITE_BIT;
			case VK_IMAGE_LAYOUT_PREINITIALIZED: return source ? VK_ACCESS_HOST_WRITE_BIT : 0;
			// Compute passes read and write their images in GENERAL: both wait for the transition,
			// and a transition out of it waits for whatever wrote there last (a shader's stores, a
			// clear, the host), as a mip chain built from a compute pass's output must.
			case VK_IMAGE_LAYOUT_GENERAL:
				return source ? VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT
							  : VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
			default: return 0;
		}
	};

	// Stages are set for two pairs below; other pairs keep those Barrier starts with.
	Barrier barrier{accessOf(oldLayout, true), accessOf(newLayout, false)};
	if (oldLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
		barrier.srcStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
		barrier.dstStage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
	} else if (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED && newLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
		// Old contents are discarded, so there is nothing to wait for. This stage supports no
		// access mask, which fits because UNDEFINED gives a source access of 0.
		barrier.srcStage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
		barrier.dstStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
	} else if (newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL && barrier.srcAccess == 0) {
		// Whatever wrote the image last: the host, a copy, or a shader (compute passes leave
		// their images in GENERAL).
		barrier.srcAccess = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
	}
	return barrier;
}

// Swaps the two attachment layouts for their read-only counterparts. Others pass through, so
// applying it twice changes nothing more.
VkImageLayout ext::vulkan::texture::remapRenderpassLayout(VkImageLayout layout) {
	switch (layout) {
		case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
		case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
		default: return layout;
	}
}
