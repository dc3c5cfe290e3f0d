/*
 * Brings mip 0 of one layer or slice of a GPU image back to the CPU as 8-bit RGBA. The two
 * screenshot methods check their index and go through readTexture, which describes the texture to
 * readBack. That function creates a temporary image, records a single transfer between barriers,
 * waits for it, and copies the rows out before destroying the image. Refused requests yield an
 * empty picture.
 */
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>

#include <algorithm>
#include <cstring>

// Blitted into a linear host-visible image when the formats allow it, resolved when the source
// has several samples, else copied (integer formats, 32 bits a texel). The rows are read with the
// pitch the driver laid the linear image out with, and one extent serves the image, the copy and
// the read.
zy::Image ext::vulkan::texture::readBack(Device& device, const ReadBack& source) {
	using ext::vulkan::texture::recordBarrier;
	zy::Image result;
	if (!source.image || source.width == 0 || source.height == 0) return result;
	const std::uint32_t width = source.width, height = source.height;

	VkFormatProperties sourceProperties{}, targetProperties{};
	vkGetPhysicalDeviceFormatProperties(device.physicalDevice, source.format, &sourceProperties);
	vkGetPhysicalDeviceFormatProperties(device.physicalDevice, VK_FORMAT_R8G8B8A8_UNORM, &targetProperties);
	// Resolving takes precedence because Vulkan's blit needs a source with one sample, and a plain
	// copy needs equal sample counts on both sides.
	const bool resolve = source.samples > VK_SAMPLE_COUNT_1_BIT;
	// A blit converts only between formats of one kind: an integer image (voxel counts, ids) is
	// copied instead, each 32-bit texel landing in the four bytes of one RGBA texel as it is.
	const bool blit = !isIntegerFormat(source.format) && (sourceProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)
		&& (targetProperties.linearTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT);
	// A raw copy needs texels of equal size. R32_UINT has 4 bytes and passes; R16G16B16A16_UINT
	// has 8 and an unknown format 0, so both are refused here, before there is anything to
	// release.
	if (!resolve && !blit && layerBytes(source.format, 1, 1, 1) != 4) {
		ZY_LOG_ERROR("Texture format {} can neither be blitted nor copied into 8-bit RGBA", static_cast<std::int64_t>(source.format));
		return result;
	}

	VkImage destination = VK_NULL_HANDLE;
	Allocation allocation = nullptr;
	AllocationInfo allocationInfo{};
	// Linear tiling gives the CPU rows it can address, which optimal tiling does not.
	createImage(imageInfo(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {width, height, 1}, 1, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT,
		VK_IMAGE_TILING_LINEAR), MemoryUsage::GPU_TO_CPU, destination, allocation, allocationInfo);

	const VkImageLayout layout = source.layout;
	// The range spans the whole mip chain although mip 0 alone is read, so the levels of this
	// layer stay in one common layout. A count of 0 is raised to 1, since an empty range is not
	// valid.
	const VkImageSubresourceRange sourceRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, std::max(source.mips, 1u), source.layer, 1};
	const VkImageSubresourceRange destinationRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	const VkImageSubresourceLayers sourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, source.layer, 1};
	const VkImageSubresourceLayers destinationLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
	// A volume has one layer, so its slice is chosen by the z offset; for 2-D textures this is 0.
	const auto z = static_cast<std::int32_t>(source.slice);

	// Read at once: always waited for.
	auto commandBuffer = device.fetchCommandBuffer(GRAPHICS, true);
	recordBarrier(commandBuffer.handle, destination, destinationRange, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
		VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
	// The last writer is not known here, so the barrier waits for writes from any stage.
	recordBarrier(commandBuffer.handle, source.image, sourceRange, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_MEMORY_WRITE_BIT,
		VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
	const char* command = resolve ? "resolveImage" : blit ? "blitImage" : "copyImage";
	device.markCommandBuffer(commandBuffer.handle, pod::Checkpoint::GENERIC, command, ZY_CHECKPOINT_SITE());
	if (resolve) {
		VkImageResolve region{sourceLayers, {0, 0, z}, destinationLayers, {}, {width, height, 1}};
		vkCmdResolveImage(commandBuffer.handle, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
			VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
	} else if (blit) {
		VkImageBlit region{};
		region.srcSubresource = sourceLayers;
		region.srcOffsets[0] = {0, 0, z};
		// End offsets are exclusive: slice 5 spans z from 5 to 6. Both sides have the same width
		// and height, so nothing is scaled.
		region.srcOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), z + 1};
		region.dstSubresource = destinationLayers;
		region.dstOffsets[1] = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
		vkCmdBlitImage(commandBuffer.handle, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
			VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
	} else {
		// Bytes move unconverted: on a little-endian machine an R32_UINT texel of 258 arrives as R
		// 2, G 1, B 0, A 0.
		VkImageCopy region{sourceLayers, {0, 0, z}, destinationLayers, {}, {width, height, 1}};
		vkCmdCopyImage(commandBuffer.handle, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, destination,
			VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
	}
	// The host may read a linear image in GENERAL, and the host stage makes the transfer's writes
	// visible to it.
	recordBarrier(commandBuffer.handle, destination, destinationRange, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
		VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT);
	// Vulkan forbids a transition into UNDEFINED, so a source that came with that layout stays in
	// TRANSFER_SRC_OPTIMAL.
	if (layout != VK_IMAGE_LAYOUT_UNDEFINED)
		recordBarrier(commandBuffer.handle, source.image, sourceRange, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout, VK_ACCESS_TRANSFER_READ_BIT,
			VK_ACCESS_MEMORY_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
	device.flushCommandBuffer(commandBuffer);

	VkSubresourceLayout rows{};
	const VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
	// The driver may pad rows: 5 texels fill 20 bytes, yet rowPitch can be larger. The loop below
	// therefore steps the source by rowPitch and the packed result by rowBytes.
	vkGetImageSubresourceLayout(device.logicalDevice, destination, &subresource, &rows);
	void* mapped = nullptr;
	ZY_VK_CHECK(memory::map(allocator, allocation, &mapped));
	const std::size_t rowBytes = std::size_t{width} * 4;
	zy::Image::container_t pixels(rowBytes * height);
	const auto* first = static_cast<const std::uint8_t*>(mapped) + rows.offset;
	for (std::uint32_t y = 0; y < height; ++y) std::memcpy(pixels.data() + y * rowBytes, first + y * rows.rowPitch, rowBytes);
	memory::unmap(allocator, allocation);
	memory::destroyImage(allocator, destination, allocation);

	result.loadFromBuffer(pixels, {width, height}, 8, 4, false);
	return result;
}

namespace {
	zy::Image readTexture(const ext::vulkan::Texture& picture, std::uint32_t layer, std::uint32_t slice) {
		if (!picture.device || !picture.image) return {};
		return ext::vulkan::texture::readBack(*picture.device, {picture.image, picture.format, picture.descriptor.imageLayout, picture.mips,
			picture.width, picture.height, layer, slice, VK_SAMPLE_COUNT_1_BIT});
	}
}

zy::Image ext::vulkan::Texture2D::screenshot(std::uint32_t layer) const {
	// Without a device the check is skipped, and readTexture quietly returns an empty picture
	// instead of an error being logged.
	if (device && layer >= layers) {
		ZY_LOG_ERROR("Screenshot of layer {} of a texture with {} layers", layer, layers);
		return {};
	}
	return readTexture(*this, layer, 0);
}

zy::Image ext::vulkan::Texture3D::screenshot(std::uint32_t slice) const {
	// Slices count from 0, so a texture 8 deep accepts 0 to 7.
	if (device && slice >= depth) {
		ZY_LOG_ERROR("Screenshot of slice {} of a texture {} deep", slice, depth);
		return {};
	}
	return readTexture(*this, 0, slice);
}
