/*
 * Creates images on the GPU together with their memory, view, sampler and descriptor, fills them,
 * and frees them. Loading runs from file to image to raw bytes, and each layer is then sent by
 * update through a staging buffer, with mip levels made by blits. The imageLayout field records
 * where the last barrier left the image, and later barriers start from it, so it must follow each
 * transition. A deferred destroy puts a copy of the texture in a queue guarded by a mutex, which
 * destroyTextures empties. Fallback textures for the 2-D, 3-D and cube shapes are made and removed
 * at the end of the same path.
 */
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <cstring>

// These hold no image until createFallbacks fills them; destroyFallbacks sets them back to fresh
// records.
ext::vulkan::Texture2D ext::vulkan::Texture2D::empty;
ext::vulkan::Texture3D ext::vulkan::Texture3D::empty;
ext::vulkan::TextureCube ext::vulkan::TextureCube::empty;

namespace ext::vulkan::gc {
	// constinit has the queue and its mutex ready before any dynamic initializer runs, so a
	// texture destroyed that early finds them usable.
	constinit zy::stl::vector<Texture> textures;
	constinit std::mutex mutex;
}

namespace {
	namespace texture = ext::vulkan::texture;
	using texture::recordBarrier;

	// A checkpoint named after the command that follows, carrying its place in this file.
	pod::Checkpoint* markTextureCommand(ext::vulkan::Device& device, VkCommandBuffer commandBuffer, const char* name, const char* function, int line) {
		return device.markCommandBuffer(commandBuffer, pod::Checkpoint::GENERIC, name,
			fmt::format("{}:{}@{}", "engine/src/ext/vulkan/texture", function, line));
	}
// A macro, because __func__ and __LINE__ must be those of the calling method; inside the function
// they would always name the helper.
#define ZY_TEXTURE_MARK(device, commandBuffer, name) markTextureCommand(device, commandBuffer, name, __func__, __LINE__)

	VkFormatProperties formatPropertiesOf(const ext::vulkan::Device& device, VkFormat format) {
		VkFormatProperties properties{};
		vkGetPhysicalDeviceFormatProperties(device.physicalDevice, format, &properties);
		return properties;
	}

	bool canFilterLinearly(const ext::vulkan::Device& device, VkFormat format) {
		return formatPropertiesOf(device, format).optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
	}

	VkImageSubresourceRange colorSubresources(std::uint32_t mips, std::uint32_t layer, std::uint32_t layers) {
		return {VK_IMAGE_ASPECT_COLOR_BIT, 0, mips, layer, layers};
	}

	// Three 8-bit channels have no usable image format: every pixel gets an opaque alpha.
	zy::Image::container_t widenToRgba(const zy::Image& image) {
		const auto& dimensions = image.getDimensions();
		const std::size_t pixels = std::size_t{dimensions.x} * dimensions.y;
		const auto& source = image.getPixels();
		// Filling with 255 sets the alpha in advance, as the copy writes only the first three
		// bytes of each pixel. The bytes 10 20 30 40 50 60 become 10 20 30 255 40 50 60 255.
		zy::Image::container_t widened(pixels * 4, 255);
		// The second test stops before a pixel whose three bytes are not all there; pixels beyond
		// short data stay opaque white.
		for (std::size_t i = 0; i < pixels && i * 3 + 2 < source.size(); ++i)
			std::memcpy(&widened[i * 4], &source[i * 3], 3);
		return widened;
	}
}

void ext::vulkan::Texture::initialize(Device& device, std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t layers) {
	// Only records the size and the shape worked out from it; no image is created. The overload
	// below lets the caller's view type steer the shape.
	setExtent(device, texture::shapeOf(width, height, depth, layers), width, height, depth, layers);
}

void ext::vulkan::Texture::initialize(Device& device, VkImageViewType viewType, std::uint32_t width, std::uint32_t height,
	std::uint32_t depth, std::uint32_t layers) {
	setExtent(device, texture::shapeOf(viewType, width, height, depth, layers), width, height, depth, layers);
}

void ext::vulkan::Texture::setExtent(Device& device, const texture::Shape& shape, std::uint32_t width, std::uint32_t height,
	std::uint32_t depth, std::uint32_t layers) {
	this->device = &device;
	this->width = width;
	this->height = height;
	this->depth = depth;
	this->layers = layers;
	type = shape.type;
	viewType = shape.viewType;
}

bool ext::vulkan::Texture::fromBuffers(const void* data, std::size_t size, VkFormat format, std::uint32_t width, std::uint32_t height,
	std::uint32_t depth, std::uint32_t layers, VkImageUsageFlags usage, VkImageLayout layout) {
	return fromBuffers(data, size, format, width, height, depth, layers, ext::vulkan::device, usage, layout);
}

bool ext::vulkan::Texture::fromBuffers(const void* data, std::size_t size, VkFormat format, std::uint32_t width, std::uint32_t height,
	std::uint32_t depth, std::uint32_t layers, Device& device, VkImageUsageFlags usage, VkImageLayout layout) {
	auto shape = texture::shapeOf(width, height, depth, layers);
	if (!width || !height || !depth || !layers || !shape.valid) {
		ZY_LOG_ERROR("No image can be {}x{}x{} with {} layers", width, height, depth, layers);
		return false;
	}
	// Every layer is copied from its own stretch of the data: each must hold a whole layer.
	bool upload = data && size;
	// Bad data switches the upload off but does not end the call: the image is still created,
	// without contents, and the result is false. Passing no data at all is a valid way to get an
	// empty image and returns true.
	if (upload) {
		const auto needed = texture::layerBytes(format, width, height, depth);
		if (!needed) {
			ZY_LOG_ERROR("Texture data in format {} cannot be uploaded: its texel size is unknown", static_cast<std::int64_t>(format));
			upload = false;
		} else if (size / layers < needed) {
			ZY_LOG_ERROR("Texture data of {} bytes is short of the {} bytes of {} layers of {}x{}x{} in format {}; nothing uploaded", size,
				needed * layers, layers, width, height, depth, static_cast<std::int64_t>(format));
			upload = false;
		}
	}

	setExtent(device, shape, width, height, depth, layers);
	this->format = format;
	imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	// The mips member goes in as the caller's request and comes back as the count to use, so it
	// has to be set before this call.
	mips = texture::mipLevels(shape, width, height, depth, mips);
	const bool filterable = ::canFilterLinearly(device, format);
	if (!filterable) {
		if (mips > 1 && settings::validation::messages)
			ZY_LOG_VULKAN("Texture image format {} does not support linear blitting", static_cast<std::int64_t>(format));
		// generateMipmaps fills the smaller levels by filtered blits, so a format without linear
		// filtering gets a single level.
		mips = 1;
	}

	// Uploads write the image; mip blits and read-backs (of any texture, one level or many) read it.
	usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

	// Vulkan allows a cube view only on an image created with this flag.
	const VkImageCreateFlags flags =
		viewType == VK_IMAGE_VIEW_TYPE_CUBE || viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
	// The new handles overwrite those in the members, so a texture that already owns an image must
	// be destroyed before it is filled again.
	texture::createImage(texture::imageInfo(type, format, {width, height, depth}, mips, layers, usage, VK_IMAGE_TILING_OPTIMAL, flags),
		MemoryUsage::GPU_ONLY, image, allocation, allocationInfo);
	deviceMemory = allocationInfo.deviceMemory;

	sampler.descriptor.minLod = 0;
	// The limit lies just above the last level and so hides none: five levels are numbered 0 to 4
	// and the limit is 5.
	sampler.descriptor.maxLod = static_cast<float>(mips);
	texture::enforceFilterFromFormat(sampler.descriptor, format, filterable);
	// The sampler is looked up by the finished descriptor, so the level range and filters must be
	// set before this line.
	sampler = Sampler::retrieve(sampler.descriptor);

	view = texture::createView(device, image, viewType, format, mips, layers);

	// Moves all layers and levels at once. Each update below shifts a single layer out of
	// imageLayout and back, which is right only if that layer is already in it.
	if (layout != VK_IMAGE_LAYOUT_UNDEFINED) {
		auto commandBuffer = device.fetchCommandBuffer(GRAPHICS, settings::defaultCommandBufferImmediate);
		ZY_TEXTURE_MARK(device, commandBuffer.handle, "setImageLayout");
		setImageLayout(commandBuffer.handle, image, VK_IMAGE_LAYOUT_UNDEFINED, layout, colorSubresources(mips, 0, layers));
		device.flushCommandBuffer(commandBuffer);
		imageLayout = layout;
	}

	if (upload) {
		// 96 bytes for six layers give a stride of 16, so layer 2 starts at byte 32. The check
		// above has made sure that a stride holds a whole layer.
		const std::size_t stride = size / layers;
		for (std::uint32_t layer = 0; layer < layers; ++layer)
			update(static_cast<const std::uint8_t*>(data) + layer * stride, stride, layout, layer);
	}
	updateDescriptors();
	// False only when data was given and rejected.
	return upload || !(data && size);
}

bool ext::vulkan::Texture::loadFromImage(const zy::Image& image, VkFormat format, VkImageUsageFlags usage, VkImageLayout layout) {
	return loadFromImage(image, ext::vulkan::device, format, usage, layout);
}

// The format argument has no name and no effect: the format follows from the channels, the bits
// per pixel and the srgb flag.
bool ext::vulkan::Texture::loadFromImage(const zy::Image& image, Device& device, VkFormat, VkImageUsageFlags usage, VkImageLayout layout) {
	std::string error;
	auto chosen = texture::formatOfImage(image.getChannels(), image.getBpp(), srgb, error);
	if (chosen == VK_FORMAT_UNDEFINED) {
		ZY_LOG_ERROR("{}", error);
		return false;
	}
	const auto& dimensions = image.getDimensions();
	// For three channels the chosen format serves only as the test above; the pixels go up as four
	// channels, in the sRGB or the linear variant.
	if (image.getChannels() == 3) {
		auto widened = widenToRgba(image);
		return fromBuffers(widened.data(), widened.size(), srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM, dimensions.x,
			dimensions.y, 1, 1, device, usage, layout);
	}
	return fromBuffers(image.getPixelsPtr(), image.getPixels().size(), chosen, dimensions.x, dimensions.y, 1, 1, device, usage, layout);
}

bool ext::vulkan::Texture::loadFromFile(const std::string& path, VkFormat format, VkImageUsageFlags usage, VkImageLayout layout) {
	return loadFromFile(path, ext::vulkan::device, format, usage, layout);
}

bool ext::vulkan::Texture::loadFromFile(const std::string& path, Device& device, VkFormat format, VkImageUsageFlags usage, VkImageLayout layout) {
	zy::Image image;
	if (!image.open(path, true)) return false;
	return loadFromImage(image, device, format, usage, layout);
}

bool ext::vulkan::Texture::update(const zy::Image& image, VkImageLayout, std::uint32_t layer) {
	const auto& dimensions = image.getDimensions();
	if (dimensions.x != width || dimensions.y != height) return false;
	// The caller's layout is ignored. Undefined tells the overload below to return the layer to
	// the layout the texture already has.
	return update(image.getPixelsPtr(), image.getPixels().size(), VK_IMAGE_LAYOUT_UNDEFINED, layer);
}

bool ext::vulkan::Texture::update(const void* data, std::size_t size, VkImageLayout layout, std::uint32_t layer) {
	// The image handle is null before creation and after destroy, so an update then fails quietly.
	if (!device || !image || !data) return false;
	if (layer >= layers) {
		ZY_LOG_ERROR("Texture update of layer {} of a texture with {} layers", layer, layers);
		return false;
	}
	const auto needed = texture::layerBytes(format, width, height, depth);
	// A size of 0 means that the texel size of the format is unknown. Surplus bytes are accepted,
	// but only the needed ones are staged.
	if (!needed || size < needed) {
		ZY_LOG_ERROR("Texture update of {} bytes is short of the {} bytes of one {}x{}x{} layer in format {}; nothing uploaded", size,
			needed, width, height, depth, static_cast<std::int64_t>(format));
		return false;
	}
	if (layout == VK_IMAGE_LAYOUT_UNDEFINED) layout = imageLayout;

	auto staging = device->createStagingBuffer(data, needed);
	auto commandBuffer = device->fetchCommandBuffer(GRAPHICS, settings::defaultCommandBufferImmediate);
	// Covers all levels of this one layer, because generateMipmaps expects each level to be a
	// transfer destination already. The other layers are not touched.
	const auto range = colorSubresources(mips, layer, 1);
	setImageLayout(commandBuffer.handle, image, imageLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, range);

	ZY_TEXTURE_MARK(*device, commandBuffer.handle, "copyBuffer");
	// The zeroed row length and image height tell Vulkan that the rows are tightly packed, and the
	// zero offset that they start with the buffer.
	VkBufferImageCopy region{};
	region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
	region.imageExtent = {width, height, depth};
	vkCmdCopyBufferToImage(commandBuffer.handle, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);

	if (mips > 1) generateMipmaps(commandBuffer.handle, layer);
	// The mip pass leaves every level a transfer destination, so one barrier serves them all.
	// Vulkan forbids a move to the undefined layout; if none is known, the image stays a transfer
	// destination and that is what gets recorded.
	if (layout != VK_IMAGE_LAYOUT_UNDEFINED) setImageLayout(commandBuffer.handle, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, layout, range);
	else layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
	device->flushCommandBuffer(commandBuffer);
	// The copy reads the staging buffer when the commands run, not when they are recorded, so it
	// is given up after the flush and together with its command buffer.
	device->releaseStaging(staging, commandBuffer);

	// One field stands for all layers, so the layers of an array or cube must be kept in the same
	// layout.
	imageLayout = layout;
	updateDescriptors();
	return true;
}

// Expects level 0 of the layer to be filled and all its levels to be transfer destinations, and
// leaves them in that layout. It only records commands; the caller submits them.
void ext::vulkan::Texture::generateMipmaps(VkCommandBuffer commandBuffer, std::uint32_t layer) {
	if (mips < 2 || !device) return;
	const auto properties = formatPropertiesOf(*device, format);
	VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
	VkFilter filter = VK_FILTER_LINEAR;
	if (texture::isDepthFormat(format) || (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
		aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
		// Vulkan permits only the nearest filter when blitting depth.
		filter = VK_FILTER_NEAREST;
	}
	const bool blit = properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
	if (!blit) ZY_LOG_ERROR("Texture image format does not support linear blitting: {}", static_cast<std::int64_t>(format));

	std::int32_t cw = static_cast<std::int32_t>(width), ch = static_cast<std::int32_t>(height), cd = static_cast<std::int32_t>(depth);
	// Each level is blitted from the one before it. A size of 8x2x1 gives 4x1x1, then 2x1x1, then
	// 1x1x1.
	for (std::uint32_t i = 1; i < mips; ++i) {
		const VkImageSubresourceRange source{aspect, i - 1, 1, layer, 1};
		// The level was just written, by the copy or by the previous blit. The barrier makes that
		// write finish and become visible before the blit reads it.
		recordBarrier(commandBuffer, image, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
			VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
		if (blit) {
			ZY_TEXTURE_MARK(*device, commandBuffer, "blitImage");
			VkImageBlit region{};
			region.srcSubresource = {aspect, i - 1, layer, 1};
			region.srcOffsets[1] = {cw, ch, cd};
			region.dstSubresource = {aspect, i, layer, 1};
			// Halving 1 gives 0, which is no valid extent, so each side stops at 1.
			region.dstOffsets[1] = {std::max(cw / 2, 1), std::max(ch / 2, 1), std::max(cd / 2, 1)};
			vkCmdBlitImage(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region,
				filter);
		} else {
			ZY_LOG_ERROR("mipmapping not supported without blitting");
		}
		// Returns the source level to the shared layout; otherwise the caller's closing barrier
		// would name a wrong old layout for it.
		recordBarrier(commandBuffer, image, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
			VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
		// Follows the destination size above, so that the level just written is measured correctly
		// as the next source.
		if (cw > 1) cw /= 2;
		if (ch > 1) ch /= 2;
		if (cd > 1) cd /= 2;
	}
}

void ext::vulkan::Texture::asRenderTarget(Device& device, std::uint32_t width, std::uint32_t height, VkFormat format) {
	this->device = &device;
	this->width = width;
	this->height = height;
	this->format = format;
	depth = 1;
	layers = 1;
	mips = 1;
	// 256x1 becomes a 1-D image and 256x256 a 2-D one; 1x1 fails the first test and takes the 3-D
	// branch.
	if (width > 1 && height == 1) {
		type = VK_IMAGE_TYPE_1D;
		viewType = VK_IMAGE_VIEW_TYPE_1D;
	} else if (height < 2) {
		type = VK_IMAGE_TYPE_3D;
		viewType = VK_IMAGE_VIEW_TYPE_3D;
	} else {
		type = VK_IMAGE_TYPE_2D;
		viewType = VK_IMAGE_VIEW_TYPE_2D;
	}
	const auto properties = formatPropertiesOf(device, format);
	// The image is created for storage use, which Vulkan allows only if the format has this
	// feature.
	if (!ZY_ASSERT(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) stop();

	texture::createImage(texture::imageInfo(type, format, {width, height, 1}, 1, 1, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
		VK_IMAGE_TILING_OPTIMAL), MemoryUsage::GPU_ONLY, image, allocation, allocationInfo);
	deviceMemory = allocationInfo.deviceMemory;

	auto commandBuffer = device.fetchCommandBuffer(GRAPHICS, settings::defaultCommandBufferImmediate);
	// A new image holds nothing to keep, so the old layout is undefined and both access masks are
	// 0. Shaders can write storage images in the general layout.
	recordBarrier(commandBuffer.handle, image, colorSubresources(1, 0, 1), VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, 0,
		VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
	device.flushCommandBuffer(commandBuffer);
	imageLayout = VK_IMAGE_LAYOUT_GENERAL;

	texture::enforceFilterFromFormat(sampler.descriptor, format, properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
	sampler = Sampler::retrieve(sampler.descriptor);

	view = texture::createView(device, image, viewType, format, 1, 1);
	updateDescriptors();
}

// The descriptor is a copy and goes stale when the sampler, view or layout changes, so the methods
// here call this after such a change. The notice goes out last, once the fields are in place.
void ext::vulkan::Texture::updateDescriptors() {
	descriptor.sampler = sampler.sampler;
	descriptor.imageView = view;
	descriptor.imageLayout = imageLayout;
	descriptorSources::changed();
}

void ext::vulkan::Texture::aliasTexture(const Texture& other) {
	*this = other;
	// The copy shares the original's Vulkan handles. This flag makes destroy return at once, so
	// the alias frees nothing and must not be used after the original is destroyed.
	aliased = true;
	srgb = false;
	sampler.device = nullptr;
	// The layout is the one of this moment; a later transition of the original does not reach the
	// alias.
	descriptor = {sampler.sampler, other.view, other.imageLayout};
}

ext::vulkan::Texture ext::vulkan::Texture::alias() const {
	Texture copy;
	copy.aliasTexture(*this);
	return copy;
}

void ext::vulkan::Texture::setImageLayout(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
	const VkImageSubresourceRange& range) {
	// The access masks and stages are derived from the two layouts alone, so oldLayout must be the
	// true current layout, or undefined if the contents may be lost.
	const auto masks = texture::layoutBarrier(oldLayout, newLayout);
	recordBarrier(commandBuffer, image, range, oldLayout, newLayout, masks.srcAccess, masks.dstAccess, masks.srcStage, masks.dstStage);
}

void ext::vulkan::Texture::setImageLayout(VkCommandBuffer commandBuffer, VkImage image, VkImageAspectFlags aspectMask, VkImageLayout oldLayout,
	VkImageLayout newLayout, std::uint32_t mipLevels) {
	// Reaches the first layer only; for other layers use the overload that takes a range.
	setImageLayout(commandBuffer, image, oldLayout, newLayout, {aspectMask, 0, mipLevels, 0, 1});
}

void ext::vulkan::Texture::destroy(bool defer) {
	if (!device || !device->logicalDevice || aliased) return;
	if (defer) {
		std::lock_guard lock(gc::mutex);
		// The queued copy carries the handles, while this object's own fields stay as they are. It
		// must not be queued or freed a second time.
		gc::textures.push_back(*this);
		return;
	}
	// The view refers to the image and so goes first. On this path the GPU must no longer be using
	// either.
	if (view) vkDestroyImageView(device->logicalDevice, view, nullptr);
	if (image) memory::destroyImage(allocator, image, allocation);
	if (sampler.device) sampler.destroy();
	// Cleared handles let a repeated call skip the Vulkan calls, and make update refuse the
	// texture.
	view = VK_NULL_HANDLE;
	image = VK_NULL_HANDLE;
	allocation = nullptr;
	deviceMemory = VK_NULL_HANDLE;
	descriptor = {};
	descriptorSources::changed();
}

void ext::vulkan::gc::destroyTextures() {
	zy::stl::vector<Texture> queued;
	{
		std::lock_guard lock(mutex);
		// Swapping under the lock keeps it short: the slow destruction runs outside it, and a
		// texture queued meanwhile waits for the next call.
		queued.swap(textures);
	}
	// False frees at once; true would put each texture straight back in the queue.
	for (auto& texture : queued) texture.destroy(false);
}

void ext::vulkan::texture::recordBarrier(VkCommandBuffer commandBuffer, VkImage image, const VkImageSubresourceRange& range,
	VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
	VkPipelineStageFlags dstStage) {
	VkImageMemoryBarrier barrier{};
	barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
	barrier.srcAccessMask = srcAccess;
	barrier.dstAccessMask = dstAccess;
	barrier.oldLayout = from;
	barrier.newLayout = to;
	// Ignored on both sides means that the image does not change its queue family.
	barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
	barrier.image = image;
	barrier.subresourceRange = range;
	vkCmdPipelineBarrier(commandBuffer, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void ext::vulkan::texture::createFallbacks(Device& device) {
	// Magenta and black, row after row: unmistakable wherever a texture is missing.
	static constexpr std::uint8_t checker[16] = {255, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255, 255};
	// Six copies of one 2x2 tile at four bytes a texel. The volume reads the first two as its
	// slices, the cube all six as its faces.
	std::uint8_t layers[6 * 16];
	for (std::size_t i = 0; i < 6; ++i) std::memcpy(layers + i * 16, checker, 16);

	// Must run before the textures are made, since creation looks the sampler up by this
	// descriptor. Nearest keeps the tile's four texels sharp instead of blending them.
	auto nearest = [](Texture& texture) {
		texture.sampler.descriptor.minFilter = VK_FILTER_NEAREST;
		texture.sampler.descriptor.magFilter = VK_FILTER_NEAREST;
	};
	nearest(Texture2D::empty);
	nearest(Texture3D::empty);
	nearest(TextureCube::empty);

	const auto missing = zy::io::inRoot("textures/missing.png");
	zy::Image image;
	// The checker also stands in for storage images, which only the general layout allows.
	VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT;
	VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
	// The tests run in order and stop at the first failure, so a missing file, an unreadable one
	// and a failed upload all lead to the checker.
	const bool loaded =
		zy::io::exists(missing) && image.open(missing, true) && Texture2D::empty.loadFromImage(image, device, Texture::DefaultFormat, usage, layout);
	if (!loaded) {
		usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
		layout = VK_IMAGE_LAYOUT_GENERAL;
		Texture2D::empty.fromBuffers(checker, sizeof(checker), VK_FORMAT_R8G8B8A8_UNORM, 2, 2, 1, 1, device, usage, layout);
	}
	// The volume and the cube stand in for missing images of their shapes as the 2-D one does.
	const VkFormat format = Texture2D::empty.format;
	// 32 bytes are 2x2x2 texels of four bytes. The cube below takes 96, which are six faces of 2x2
	// texels.
	Texture3D::empty.fromBuffers(layers, 32, format, 2, 2, 2, 1, device, usage, layout);
	TextureCube::empty.fromBuffers(layers, 96, format, 2, 2, 1, 6, device, usage, layout);
}

void ext::vulkan::texture::destroyFallbacks() {
	// At shutdown the GPU is idle: nothing waits for a later frame, and a later start-up must find
	// fresh records and an empty sampler cache.
	Texture2D::empty.destroy(false);
	Texture3D::empty.destroy(false);
	TextureCube::empty.destroy(false);
	// The assignment also drops the sizes and sampler settings that destroy leaves. It has to
	// follow destroy, as it would otherwise lose the handles.
	Texture2D::empty = Texture2D{};
	Texture3D::empty = Texture3D{};
	TextureCube::empty = TextureCube{};
	Sampler::clearCache();
}

VkImageCreateInfo ext::vulkan::texture::imageInfo(VkImageType type, VkFormat format, VkExtent3D extent, std::uint32_t mips,
	std::uint32_t layers, VkImageUsageFlags usage, VkImageTiling tiling, VkImageCreateFlags flags) {
	VkImageCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
	info.flags = flags;
	info.imageType = type;
	info.format = format;
	info.extent = extent;
	info.mipLevels = mips;
	info.arrayLayers = layers;
	info.samples = VK_SAMPLE_COUNT_1_BIT;
	info.tiling = tiling;
	info.usage = usage;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	// Vulkan lets a new image start only as undefined or preinitialized, so the first barrier on
	// it must name undefined as the old layout.
	info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	return info;
}

void ext::vulkan::texture::createImage(const VkImageCreateInfo& info, MemoryUsage usage, VkImage& image, Allocation& allocation,
	AllocationInfo& allocationInfo) {
	AllocationCreateInfo allocationCreateInfo{};
	allocationCreateInfo.usage = usage;
	// The image and its allocation come as a pair and are given back together through
	// memory::destroyImage, as destroy does.
	ZY_VK_CHECK(memory::createImage(allocator, info, allocationCreateInfo, &image, &allocation, &allocationInfo));
}

VkImageView ext::vulkan::texture::createView(Device& device, VkImage image, VkImageViewType viewType, VkFormat format, std::uint32_t mips,
	std::uint32_t layers) {
	VkImageViewCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
	info.image = image;
	info.viewType = viewType;
	info.format = format;
	info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
	// The view spans the levels and layers from 0 upwards and shows the colour aspect. The layer
	// count must suit the view type: a cube needs six.
	info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mips, 0, layers};
	VkImageView view = VK_NULL_HANDLE;
	ZY_VK_CHECK(vkCreateImageView(device.logicalDevice, &info, nullptr, &view));
	return view;
}
