/*
 * Checks the texture rules as plain functions, feeding them rows of inputs and comparing the
 * results with expected values. The rules run from an image's extent to its shape and mip count,
 * from its format to filtering and upload size, and from a pair of layouts to a barrier. No test
 * creates a Vulkan device: what a device would report, such as support for linear filtering, is
 * passed in as an argument. The tests share no state and can run in any order.
 */
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture_rules.h>

#include <string>

#include <gtest/gtest.h>

namespace texture = ext::vulkan::texture;

// The extent and layer count choose the image and view types, and the largest side sets the length
// of the mip chain. For 300 by 200 the larger side halves as 300, 150, 75, 37, 18, 9, 4, 2, 1,
// which makes 9 levels. Depth counts as a side too: 8 by 4 by 32 gives 6 levels because of the 32.
TEST(VulkanTextureRules, ShapeAndMipLevelsFromTheExtent) {
	struct Row {
		std::uint32_t w, h, d, layers, requested;
		VkImageType type;
		VkImageViewType view;
		bool valid;
		std::uint32_t mips;
	};
	// The requested count works as a switch here: 0 gives a single level and 1 gives the full
	// chain. Six layers make a cube only when the picture is square, so 16 by 16 is a cube while
	// 32 by 16 stays a flat array. A single texel with one layer counts as a volume.
	const Row rows[] = {
		{256, 256, 1, 1, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, true, 9},
		{256, 256, 1, 1, 0, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, true, 1},
		{300, 200, 1, 1, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, true, 9},
		{2048, 2048, 1, 1, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, true, 12},
		{64, 1, 1, 1, 1, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D, true, 7},
		{64, 1, 1, 4, 1, VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, true, 7},
		{16, 16, 1, 6, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, true, 5},
		{16, 16, 1, 3, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, true, 5},
		{32, 16, 1, 6, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, true, 6},
		{1, 1, 1, 1, 1, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, true, 1},
		{2, 2, 2, 1, 1, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, true, 2},
		{8, 4, 32, 1, 1, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, true, 6},
		{64, 1, 8, 1, 1, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, true, 7},
		// A volume cannot have layers: texel-sized pictures with layers are a flat array or a cube.
		{1, 1, 1, 6, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, true, 1},
		{1, 1, 1, 2, 1, VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, true, 1},
		{4, 4, 4, 2, 1, VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, false, 3},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << "x" << row.d << " layers " << row.layers);
		auto shape = texture::shapeOf(row.w, row.h, row.d, row.layers);
		EXPECT_EQ(shape.type, row.type);
		EXPECT_EQ(shape.viewType, row.view);
		EXPECT_EQ(shape.valid, row.valid);
		// The count is checked for the invalid shape as well: 4 by 4 by 4 with two layers still
		// yields 3 levels, so callers must look at the valid flag and not at the count.
		EXPECT_EQ(texture::mipLevels(shape, row.w, row.h, row.d, row.requested), row.mips);
	}

	// An explicit view type decides the image type; unknown values fall back to the extent.
	EXPECT_EQ(texture::shapeOf(VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 8, 1, 12).type, VK_IMAGE_TYPE_2D);
	// A height of 8 would make this picture 2D if the extent were asked; the explicit view type
	// wins.
	EXPECT_EQ(texture::shapeOf(VK_IMAGE_VIEW_TYPE_1D_ARRAY, 8, 8, 1, 2).type, VK_IMAGE_TYPE_1D);
	EXPECT_EQ(texture::shapeOf(VK_IMAGE_VIEW_TYPE_3D, 8, 8, 8, 1).type, VK_IMAGE_TYPE_3D);
	// Naming the view type does not lift the rule against layered volumes.
	EXPECT_FALSE(texture::shapeOf(VK_IMAGE_VIEW_TYPE_3D, 8, 8, 8, 2).valid);
	// The enum's upper limit is not a real view type, so the 8 by 1 by 1 extent decides and gives
	// 1D.
	EXPECT_EQ(texture::shapeOf(VK_IMAGE_VIEW_TYPE_MAX_ENUM, 8, 1, 1, 1).type, VK_IMAGE_TYPE_1D);
}

// Two things force nearest filtering: a format on the integer or stencil side of the table,
// whatever the device supports, and a device without linear support for the format.
// VK_FORMAT_D32_SFLOAT appears twice to show that the flag alone can change the result.
TEST(VulkanTextureRules, NearestFilteringForIntegerDepthAndUnfilterableFormats) {
	struct Row {
		VkFormat format;
		bool linearSupported;
		VkFilter expected;
	};
	const Row rows[] = {
		{VK_FORMAT_R8G8B8A8_UNORM, true, VK_FILTER_LINEAR},
		{VK_FORMAT_R8G8B8A8_SRGB, true, VK_FILTER_LINEAR},
		{VK_FORMAT_R16G16B16A16_SFLOAT, true, VK_FILTER_LINEAR},
		{VK_FORMAT_R32_UINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_R8_SINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_B8G8R8A8_UINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_R64G64B64A64_SINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_S8_UINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_D24_UNORM_S8_UINT, true, VK_FILTER_NEAREST},
		{VK_FORMAT_D32_SFLOAT_S8_UINT, true, VK_FILTER_NEAREST},
		// Packed integer formats keep the requested filter unless the device says otherwise.
		{VK_FORMAT_A2B10G10R10_UINT_PACK32, true, VK_FILTER_LINEAR},
		// Depth formats the device cannot filter linearly.
		{VK_FORMAT_D32_SFLOAT, false, VK_FILTER_NEAREST},
		{VK_FORMAT_D16_UNORM, false, VK_FILTER_NEAREST},
		{VK_FORMAT_D32_SFLOAT, true, VK_FILTER_LINEAR},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.format);
		ext::vulkan::Sampler::Descriptor descriptor;
		// Set to linear so that a drop to nearest shows. The min and mag filters stay at their
		// defaults, which must come out linear in the rows that expect it.
		descriptor.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
		texture::enforceFilterFromFormat(descriptor, row.format, row.linearSupported);
		EXPECT_EQ(descriptor.minFilter, row.expected);
		EXPECT_EQ(descriptor.magFilter, row.expected);
		// The mipmap mode has to follow the filter, since blending between levels is linear
		// filtering too.
		EXPECT_EQ(descriptor.mipmapMode,
			row.expected == VK_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST);
	}
	// Depth without stencil counts as a depth format even with unused bits, while stencil alone
	// does not.
	EXPECT_TRUE(texture::isDepthFormat(VK_FORMAT_X8_D24_UNORM_PACK32));
	EXPECT_FALSE(texture::isDepthFormat(VK_FORMAT_S8_UINT));
}

// The key decides whether two descriptors can share a sampler, so it must cover the sampling
// settings but not the info member, which holds the resulting handle and the layout.
TEST(VulkanTextureRules, SamplerKeysIgnoreOnlyTheDescriptorInfo) {
	ext::vulkan::Sampler::Descriptor a, b;
	b.info.sampler = reinterpret_cast<VkSampler>(std::uintptr_t{0x1234});
	b.info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
	EXPECT_TRUE(a.sameKey(b));

	// Starts from a fresh default descriptor and changes one field, so a failure points at the
	// field missing from the key. A change must differ from the default to prove anything: setting
	// anisotropyEnable to false works only because it starts as true.
	auto differ = [&](auto change) {
		ext::vulkan::Sampler::Descriptor c;
		change(c);
		return !a.sameKey(c);
	};
	EXPECT_TRUE(differ([](auto& c) { c.maxLod = 9; }));
	EXPECT_TRUE(differ([](auto& c) { c.minFilter = VK_FILTER_NEAREST; }));
	EXPECT_TRUE(differ([](auto& c) { c.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE; }));
	EXPECT_TRUE(differ([](auto& c) { c.anisotropyEnable = false; }));
	EXPECT_TRUE(differ([](auto& c) { c.reductionMode = VK_SAMPLER_REDUCTION_MODE_MIN; }));
	EXPECT_TRUE(differ([](auto& c) { c.compareEnable = true; }));
}

// The bits per pixel cover the whole pixel and must be 8 per channel, so 32 bits are accepted with
// four channels and refused with three. The channel count is reported first when it is itself
// unsupported, as with 5 channels and 40 bits.
TEST(VulkanTextureRules, ImageFormatsAndUploadSizes) {
	struct FormatRow {
		std::uint64_t channels, bpp;
		bool srgb;
		VkFormat expected;
		const char* error;
	};
	const FormatRow formats[] = {
		{1, 8, false, VK_FORMAT_R8_UNORM, ""},
		{2, 16, true, VK_FORMAT_R8G8_SRGB, ""},
		{3, 24, false, VK_FORMAT_R8G8B8_UNORM, ""},
		{4, 32, false, VK_FORMAT_R8G8B8A8_UNORM, ""},
		{4, 32, true, VK_FORMAT_R8G8B8A8_SRGB, ""},
		{3, 32, false, VK_FORMAT_UNDEFINED, "Vulkan error: unsupported BPP of 32"},
		{5, 40, false, VK_FORMAT_UNDEFINED, "Vulkan error: unsupported channels of 5"},
		{0, 0, false, VK_FORMAT_UNDEFINED, "Vulkan error: unsupported channels of 0"},
	};
	for (const auto& row : formats) {
		// A new string for each row, because success is recognised by the error staying empty.
		std::string error;
		EXPECT_EQ(texture::formatOfImage(row.channels, row.bpp, row.srgb, error), row.expected) << row.channels;
		EXPECT_EQ(error, row.error);
	}

	struct SizeRow {
		VkFormat format;
		std::uint32_t w, h, d;
		std::uint64_t bytes;
	};
	// Block formats round each side up to whole blocks. A 5 by 4 BC1 picture needs 2 by 1 blocks
	// of 8 bytes, which is 16, and 13 by 12 in 12 by 12 ASTC needs two blocks of 16 bytes, which
	// is 32. Depth multiplies the size: 4 by 4 by 2 texels of 8 bytes are 256. Formats with no
	// known size give 0.
	const SizeRow sizes[] = {
		{VK_FORMAT_R8G8B8A8_UNORM, 300, 200, 1, 240000},
		{VK_FORMAT_R8_UNORM, 3, 3, 1, 9},
		{VK_FORMAT_R16G16B16A16_SFLOAT, 4, 4, 2, 256},
		{VK_FORMAT_R32G32B32A32_SFLOAT, 2, 2, 1, 64},
		{VK_FORMAT_B10G11R11_UFLOAT_PACK32, 2, 2, 1, 16},
		{VK_FORMAT_D32_SFLOAT, 8, 8, 1, 256},
		{VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 5, 4, 1, 16},
		{VK_FORMAT_BC7_SRGB_BLOCK, 8, 8, 1, 64},
		{VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 13, 12, 1, 32},
		{VK_FORMAT_UNDEFINED, 4, 4, 1, 0},
		{VK_FORMAT_G8B8G8R8_422_UNORM, 4, 4, 1, 0},
	};
	for (const auto& row : sizes) EXPECT_EQ(texture::layerBytes(row.format, row.w, row.h, row.d), row.bytes) << row.format;
}

// A barrier must name the accesses that may have touched the image in its old layout and those
// that will follow in the new one. The masks are compared for equality, so an extra bit fails the
// test just as a missing one does.
TEST(VulkanTextureRules, LayoutBarriersWaitForTheLastWriter) {
	struct Row {
		VkImageLayout from, to;
		VkAccessFlags src, dst;
		VkPipelineStageFlags srcStage, dstStage;
	};
	constexpr auto all = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
	// GENERAL does not tell who wrote the image last, so leaving it has to wait for host, transfer
	// and shader writes alike.
	constexpr auto anyWrite = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
	constexpr auto shaderAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
	// Just the two upload steps, undefined to transfer destination and from there to shader
	// reading, have narrow stages. The other pairs listed wait on all commands. Leaving UNDEFINED
	// needs no source access before a transfer or a depth attachment, but before shader reading it
	// waits for any write.
	const Row rows[] = {
		{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
			VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
		{VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
			VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
		// Compute passes write images in GENERAL: reading them must wait for those shader writes.
		{VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, anyWrite, VK_ACCESS_SHADER_READ_BIT, all, all},
		// The mip chain of a compute pass's output is blitted after those writes, also in place.
		{VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, anyWrite, VK_ACCESS_TRANSFER_WRITE_BIT, all, all},
		{VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, anyWrite, VK_ACCESS_TRANSFER_READ_BIT, all, all},
		{VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, anyWrite, VK_ACCESS_SHADER_READ_BIT, all, all},
		{VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
			VK_ACCESS_SHADER_READ_BIT, all, all},
		{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
			VK_ACCESS_TRANSFER_READ_BIT, all, all},
		{VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_HOST_WRITE_BIT, shaderAccess, all, all},
		// A compute pass's writes in GENERAL come after the transition into it.
		{VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT, shaderAccess, all, all},
		{VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0,
			VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, all, all},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
		auto barrier = texture::layoutBarrier(row.from, row.to);
		EXPECT_EQ(barrier.srcAccess, row.src);
		EXPECT_EQ(barrier.dstAccess, row.dst);
		EXPECT_EQ(barrier.srcStage, row.srcStage);
		EXPECT_EQ(barrier.dstStage, row.dstStage);
	}

	// Attachment layouts map to the read-only layout in which a shader can sample the result.
	// GENERAL already allows reading and passes through unchanged.
	EXPECT_EQ(texture::remapRenderpassLayout(VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	EXPECT_EQ(texture::remapRenderpassLayout(VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL),
		VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
	EXPECT_EQ(texture::remapRenderpassLayout(VK_IMAGE_LAYOUT_GENERAL), VK_IMAGE_LAYOUT_GENERAL);
}
