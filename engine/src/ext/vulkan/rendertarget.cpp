/*
 * Builds the Vulkan objects behind a render target: images with their views, a render pass and one
 * framebuffer per swapchain image. attach() creates images and addPass() records subpasses that
 * name them by index, so both come before initialize(). That call remakes the images where needed,
 * has describe() translate the records into Vulkan structures for the render pass, and rebuilds
 * the framebuffers. madeWidth and madeHeight hold the size shared by the images until destroy()
 * resets them.
 */
#include <zy/ext/vulkan/rendertarget.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/render_size.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	// Vulkan allows the transient bit together with these usages and no others; storedUsage()
	// tests against this mask.
	constexpr VkImageUsageFlags attachmentOnlyUsage =
		VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;

	// Decided by usage, not by format: a depth image whose descriptor lacks this bit would get
	// colour views.
	bool isDepth(VkImageUsageFlags usage) { return usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT; }

	bool hasLazilyAllocatedMemory(const ext::vulkan::Device& device) {
		// Entries of memoryTypes past memoryTypeCount are not filled in, so the count bounds the
		// loop.
		for (std::uint32_t i = 0; i < device.memoryProperties.memoryTypeCount; ++i)
			if (device.memoryProperties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) return true;
		return false;
	}

	void releaseAttachment(ext::vulkan::Device& device, ext::vulkan::RenderTarget::Attachment& attachment) {
		// Views go before the image they look at. A null handle among them, left by the fill in
		// attach(), is ignored by Vulkan.
		for (auto view : attachment.views) vkDestroyImageView(device.logicalDevice, view, nullptr);
		attachment.views.clear();
		if (attachment.view) vkDestroyImageView(device.logicalDevice, attachment.view, nullptr);
		// Handles are nulled so that a second release finds nothing to destroy. The descriptor is
		// left alone, as attach() makes the image again from it.
		attachment.view = VK_NULL_HANDLE;
		if (attachment.image) ext::vulkan::memory::destroyImage(ext::vulkan::allocator, attachment.image, attachment.allocation);
		attachment.image = VK_NULL_HANDLE;
		attachment.allocation = nullptr;
		attachment.deviceMemory = VK_NULL_HANDLE;
	}

	// The size asked for now: `width` and `height`, or the renderer's size times `scale` within the
	// device; with `said`, a scaled size the device brings down is said.
	pod::Vector<std::uint32_t, 2> askedSize(const ext::vulkan::RenderTarget& target, bool said) {
		if (target.width && target.height) return {target.width, target.height};
		// A target not yet initialised has no device of its own and is measured against the global
		// one.
		const auto& on = target.device ? *target.device : ext::vulkan::device;
		const auto scaled = said ? ext::vulkan::renderSize::scaledAndSaid(on, target.scale) : ext::vulkan::renderSize::scaled(on, target.scale);
		// Each side falls back by itself: a width of 512 with height 0 and a scaled size of
		// 1280x720 gives 512x720.
		return {target.width ? target.width : scaled.x, target.height ? target.height : scaled.y};
	}

	VkSubpassDependency dependency(std::uint32_t from, std::uint32_t to, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage,
		VkAccessFlags srcAccess, VkAccessFlags dstAccess) {
		// Filled by position, in the order VkSubpassDependency declares its members. By region
		// means a pixel area waits just for the same area of the earlier pass, so tiled GPUs need
		// not finish the whole image first.
		return {from, to, srcStage, dstStage, srcAccess, dstAccess, VK_DEPENDENCY_BY_REGION_BIT};
	}
}

VkImageView ext::vulkan::rendertarget::createView(Device& device, VkImage image, VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
	std::uint32_t firstMip, std::uint32_t mips, std::uint32_t firstLayer, std::uint32_t layers) {
	auto info = structure<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
	info.image = image;
	info.viewType = type;
	info.format = format;
	info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
	// `mips` and `layers` are counts starting at the first index, not end indices.
	info.subresourceRange = {aspect, firstMip, mips, firstLayer, layers};
	VkImageView view = VK_NULL_HANDLE;
	ZY_VK_CHECK(vkCreateImageView(device.logicalDevice, &info, nullptr, &view));
	return view;
}

// A request above 1 means the full chain, whatever its number: 1280x720 gives bit_width(1280) = 11
// levels, from 1280 down to 1. The floor of 1 keeps a zero size from yielding no level at all.
std::uint8_t ext::vulkan::rendertarget::mipCount(std::uint8_t requested, std::uint32_t width, std::uint32_t height) {
	if (requested <= 1) return 1;
	const std::uint32_t largest = std::max({width, height, 1u});
	return static_cast<std::uint8_t>(std::bit_width(largest));
}

VkImageUsageFlags ext::vulkan::rendertarget::storedUsage(VkImageUsageFlags requested, bool screenshot, bool lazilyAllocatedMemory) {
	VkImageUsageFlags usage = requested;
	// Added before the transient test below, because a copy source is more than an attachment: a
	// transient image with screenshots on loses its transient bit and gets ordinary memory.
	if (screenshot) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
	if ((usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) && (!lazilyAllocatedMemory || (usage & ~attachmentOnlyUsage)))
		usage &= ~VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
	return usage;
}

// The size of the existing images wins over the size asked for now, so a changed scale shows up
// here after initialize() has run again. Passing false keeps this query out of the log.
std::uint32_t ext::vulkan::RenderTarget::pixelWidth() const { return madeWidth ? madeWidth : askedSize(*this, false).x; }

std::uint32_t ext::vulkan::RenderTarget::pixelHeight() const { return madeHeight ? madeHeight : askedSize(*this, false).y; }

std::size_t ext::vulkan::RenderTarget::attach(const Attachment::Descriptor& descriptor, Attachment* attachment) {
	if (views == 0) views = 1;
	// Taken before the append, so a new attachment's return value is its index, the number
	// addPass() expects. When an attachment is remade, it is merely the current number of
	// attachments.
	const std::size_t count = attachments.size();
	Device& on = device ? *device : ext::vulkan::device;
	// The first image fixes the size the others of this making take.
	if (!madeWidth || !madeHeight) {
		// Not logged here; initialize() asks again with `said` set.
		const auto asked = askedSize(*this, false);
		madeWidth = asked.x;
		madeHeight = asked.y;
	}
	const std::uint32_t w = madeWidth, h = madeHeight;

	if (attachment) {
		// When remaking, the attachment's own descriptor counts and the `descriptor` argument is
		// not read.
		releaseAttachment(on, *attachment);
	} else {
		attachments.emplace_back();
		attachment = &attachments.back();
		attachment->descriptor = descriptor;
	}
	auto& stored = attachment->descriptor;
	// The adjusted usage is stored back, so the memory type below and the store operation in
	// describe() follow the bits the image really has.
	stored.usage = rendertarget::storedUsage(stored.usage, stored.screenshot, hasLazilyAllocatedMemory(on));
	// Stored back: a re-creation at another size recomputes the full chain.
	stored.mips = rendertarget::mipCount(stored.mips, w, h);
	// One view per layer and level, at layer * mips + mip: with 3 levels, layer 2 and level 1 sit
	// at index 7.
	attachment->views.assign(std::size_t{stored.mips} * views, VK_NULL_HANDLE);

	// Vulkan refuses a cube view on an image created without this flag, and `wholeType` below
	// picks a cube for the same six layers.
	const VkImageCreateFlags flags = views == 6 ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
	auto info = texture::imageInfo(VK_IMAGE_TYPE_2D, stored.format, {w, h, 1}, stored.mips, views, stored.usage, VK_IMAGE_TILING_OPTIMAL, flags);
	info.samples = sampleCount(stored.samples);
	// Lazily allocated memory may back transient images alone, so the choice follows the stored
	// usage bit.
	texture::createImage(info, (stored.usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) ? MemoryUsage::GPU_LAZILY_ALLOCATED : MemoryUsage::GPU_ONLY,
		attachment->image, attachment->allocation, attachment->allocationInfo);
	attachment->deviceMemory = attachment->allocationInfo.deviceMemory;

	const VkImageAspectFlags aspect = isDepth(stored.usage) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
	const VkImageViewType wholeType = views == 6 ? VK_IMAGE_VIEW_TYPE_CUBE : views > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
	// This view spans all levels and layers. The small ones below have one level each, since a
	// framebuffer attachment may not cover several.
	attachment->view = rendertarget::createView(on, attachment->image, wholeType, stored.format, aspect, 0, stored.mips, 0, views);
	for (std::uint32_t layer = 0; layer < views; ++layer)
		for (std::uint32_t mip = 0; mip < stored.mips; ++mip)
			attachment->views[layer * stored.mips + mip] =
				rendertarget::createView(on, attachment->image, VK_IMAGE_VIEW_TYPE_2D, stored.format, aspect, mip, 1, layer, 1);

	auto& blend = attachment->blendState;
	blend = {};
	// The reset above leaves a mask of zero, with which nothing would be written to the image,
	// blending or not.
	blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
	if (stored.blend) {
		blend.blendEnable = VK_TRUE;
		// Alpha adds up as coverage ("over"): a layer drawn into a transparent target holds each
		// drawing's alpha once, as whoever blends the layer on needs it.
		blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
		// Two drawings of alpha 0.5 on a transparent target give 0.5 + 0.5 * 0.5 = 0.75; with
		// SRC_ALPHA as this factor they would end at 0.375.
		blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
		blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
		blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
	}
	return count;
}

void ext::vulkan::RenderTarget::addPass(VkPipelineStageFlags stage, VkAccessFlags access, const std::vector<std::size_t>& colors,
	const std::vector<std::size_t>& inputs, const std::vector<std::size_t>& resolves, std::size_t depth, std::size_t layer,
	bool autoBuildPipeline) {
	// Nothing is created here: the pass is stored with indices as attach() returned them, and
	// describe() reads it when the render pass is made.
	Subpass pass;
	pass.stage = stage;
	pass.access = access;
	// Narrowed to 8 bits, so layers above 255 would wrap.
	pass.layer = static_cast<std::uint8_t>(layer);
	pass.autoBuildPipeline = autoBuildPipeline;
	for (auto number : colors) pass.colors.push_back({static_cast<std::uint32_t>(number), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
	// Inputs and resolves are read by shaders: the depth one as read-only depth.
	const auto readLayout = [&](std::size_t number) {
		return number == depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
	};
	for (auto number : inputs) pass.inputs.push_back({static_cast<std::uint32_t>(number), readLayout(number)});
	for (auto number : resolves) pass.resolves.push_back({static_cast<std::uint32_t>(number), readLayout(number)});
	// An index past the list means the pass has no depth. As the layout is copied from the
	// descriptor now, the depth image has to be attached before this call.
	if (depth < attachments.size()) pass.depth = VkAttachmentReference{static_cast<std::uint32_t>(depth), attachments[depth].descriptor.layout};
	if (!resolves.empty() && resolves.size() != colors.size() && settings::validation::messages)
		ZY_LOG_VULKAN("Mismatching resolves count: Expecting {}, got {}", colors.size(), resolves.size());
	passes.push_back(std::move(pass));
}

// The subpasses it writes hold pointers into layout.references, so `layout` must stay alive and
// unchanged until the render pass has been created.
void ext::vulkan::rendertarget::describe(const RenderTarget& target, RenderPassLayout& layout) {
	const auto count = static_cast<std::uint32_t>(target.attachments.size());
	const std::uint32_t views = std::max<std::uint32_t>(target.views, 1);
	layout.attachments.clear();
	// The attachment list is repeated once per layer, and initialize() pushes the framebuffer
	// views in the same order; changing one loop means changing the other.
	for (std::uint32_t layer = 0; layer < views; ++layer) {
		for (const auto& attachment : target.attachments) {
			const auto& d = attachment.descriptor;
			VkAttachmentDescription description{};
			description.format = d.format;
			description.samples = sampleCount(d.samples);
			description.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
			// Transient contents are not kept after the pass, so storing them would be wasted
			// bandwidth.
			description.storeOp = (d.usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
			description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
			description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
			// Since this is the initial layout, the image has to be in the descriptor's layout
			// already when the pass begins.
			description.initialLayout = d.layout;
			description.finalLayout = Texture::remapRenderpassLayout(d.layout);
			layout.attachments.push_back(description);
		}
	}

	// The stored passes address layer 0; the render pass sees each layer's own copies.
	layout.references.assign(target.passes.begin(), target.passes.end());
	for (auto& pass : layout.references) {
		// With 3 attachments, a pass on layer 2 shifts by 6, so its reference 1 becomes 7. Done on
		// copies, or a second describe() would shift the stored passes again.
		const std::uint32_t offset = pass.layer * count;
		for (auto& reference : pass.colors) reference.attachment += offset;
		for (auto& reference : pass.inputs) reference.attachment += offset;
		for (auto& reference : pass.resolves) reference.attachment += offset;
		if (pass.depth) pass.depth->attachment += offset;
	}

	layout.subpasses.clear();
	for (const auto& pass : layout.references) {
		// Pointers into the reference lists are taken from here on; growing one of those lists
		// afterwards would leave them dangling.
		VkSubpassDescription description{};
		description.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
		description.inputAttachmentCount = static_cast<std::uint32_t>(pass.inputs.size());
		description.pInputAttachments = pass.inputs.data();
		description.colorAttachmentCount = static_cast<std::uint32_t>(pass.colors.size());
		description.pColorAttachments = pass.colors.data();
		// Vulkan reads as many resolve entries as there are colours; a null pointer means no
		// resolving.
		description.pResolveAttachments = pass.resolves.empty() ? nullptr : pass.resolves.data();
		// A depth image the pass reads as an input is not also its depth attachment.
		const bool readAsInput = pass.depth && std::any_of(pass.inputs.begin(), pass.inputs.end(),
			[&](const VkAttachmentReference& input) { return input.attachment == pass.depth->attachment; });
		description.pDepthStencilAttachment = pass.depth && !readAsInput ? &*pass.depth : nullptr;
		layout.subpasses.push_back(description);
	}

	layout.dependencies.clear();
	const auto& passes = target.passes;
	// The loop adds one dependency per pass and the block after it three more: two passes give 0
	// from outside, 1 from 0, the way out, and two for depth, five in all.
	const auto n = static_cast<std::uint32_t>(passes.size());
	for (std::uint32_t i = 0; i < n; ++i) {
		const bool first = i == 0;
		layout.dependencies.push_back(dependency(first ? VK_SUBPASS_EXTERNAL : i - 1, i,
			first ? VkPipelineStageFlags{VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT} : passes[i - 1].stage, passes[i].stage,
			first ? VkAccessFlags{VK_ACCESS_MEMORY_READ_BIT} : passes[i - 1].access, passes[i].access));
	}
	// Without passes, n - 1 would wrap and index far outside the lists.
	if (n > 0) {
		// A last pass that writes depth must also finish its depth writes before the final layout
		// transition, or that transition races the store of the depth image.
		const bool lastWritesDepth = layout.subpasses[n - 1].pDepthStencilAttachment != nullptr;
		layout.dependencies.push_back(dependency(n - 1, VK_SUBPASS_EXTERNAL,
			passes[n - 1].stage | (lastWritesDepth ? VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT : 0), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
			passes[n - 1].access | (lastWritesDepth ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : 0), VK_ACCESS_MEMORY_READ_BIT));
		// Fragment shaders of earlier work may still sample the depth image; they finish before
		// the first pass writes it.
		layout.dependencies.push_back(dependency(VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
			VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT));
		// The other direction: depth written by the first pass is complete before fragment shaders
		// of the next pass, or of later work when there is one pass, read it.
		layout.dependencies.push_back(dependency(0, n > 1 ? 1 : VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
			VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT));
	}
}

void ext::vulkan::RenderTarget::initialize(Device& device) {
	this->device = &device;
	// Made again (after a resize or a new scale) at the size asked for now.
	const auto asked = askedSize(*this, true);
	// Compared before the new size is stored. A first call at an unchanged size keeps the images
	// attach() has already made.
	const bool otherSize = asked.x != madeWidth || asked.y != madeHeight;
	// Has to precede the loop, because attach() takes its size from these two members.
	madeWidth = asked.x;
	madeHeight = asked.y;
	// Aliased attachments are passed over here and in destroy(): their image is not this target's
	// to remake or release.
	if (initialized || otherSize)
		for (auto& attachment : attachments)
			if (!attachment.descriptor.aliased) attach(attachment.descriptor, &attachment);
	if (attachments.empty()) {
		ZY_LOG_ERROR("Assert failed: {} {}", "this->attachments.size() > 0", "a render target needs attachments");
		stop();
	}

	// Kept when the target is made again: a render pass records formats, layouts and dependencies
	// but no size.
	if (!renderPass) {
		if (passes.empty()) {
			ZY_LOG_ERROR("Assert failed: {} {}", "passes.size() > 0", "a render target needs passes");
			stop();
		}
		rendertarget::RenderPassLayout layout;
		rendertarget::describe(*this, layout);
		auto info = structure<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
		info.attachmentCount = static_cast<std::uint32_t>(layout.attachments.size());
		info.pAttachments = layout.attachments.data();
		info.subpassCount = static_cast<std::uint32_t>(layout.subpasses.size());
		info.pSubpasses = layout.subpasses.data();
		info.dependencyCount = static_cast<std::uint32_t>(layout.dependencies.size());
		info.pDependencies = layout.dependencies.data();
		ZY_VK_CHECK(vkCreateRenderPass(device.logicalDevice, &info, nullptr, &renderPass));
	}

	// The old framebuffers refer to views that were just replaced and to the former size, so none
	// can be reused.
	for (auto framebuffer : framebuffers) vkDestroyFramebuffer(device.logicalDevice, framebuffer, nullptr);
	// Needs the swapchain's image count, so the swapchain has to be set up first.
	framebuffers.assign(swapchain.buffers, VK_NULL_HANDLE);
	// Presented attachments stand for the swapchain image of the framebuffer's index.
	RenderMode* presenting = hasRenderMode("Swapchain", true) ? getRenderMode("Swapchain", true) : nullptr;
	const std::uint32_t w = madeWidth, h = madeHeight;
	for (std::size_t i = 0; i < framebuffers.size(); ++i) {
		zy::stl::vector<VkImageView> views;
		for (std::uint32_t layer = 0; layer < std::max<std::uint32_t>(this->views, 1); ++layer) {
			for (auto& attachment : attachments) {
				const auto& d = attachment.descriptor;
				// The bound on `i` covers a presenting target with fewer images than framebuffers;
				// the attachment's own view is used then.
				if (d.aliased && d.layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR && presenting && presenting->getRenderTarget().attachments.size() > i)
					views.push_back(presenting->getRenderTarget().attachments[i].view);
				else if (d.aliased && d.layout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
					views.push_back(attachment.view);
				else
					views.push_back(attachment.views.at(std::size_t{layer} * d.mips));
			}
		}
		auto info = structure<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
		info.renderPass = renderPass;
		info.attachmentCount = static_cast<std::uint32_t>(views.size());
		info.pAttachments = views.data();
		info.width = w;
		info.height = h;
		// One, even for cube targets: each layer's view is an attachment of its own, chosen
		// through the subpass references.
		info.layers = 1;
		ZY_VK_CHECK(vkCreateFramebuffer(device.logicalDevice, &info, nullptr, &framebuffers[i]));
	}
	initialized = true;
}

void ext::vulkan::RenderTarget::destroy() {
	// The device is nulled at the end, so a second call returns here.
	if (!device) return;
	if (renderPass) vkDestroyRenderPass(device->logicalDevice, renderPass, nullptr);
	for (auto framebuffer : framebuffers) vkDestroyFramebuffer(device->logicalDevice, framebuffer, nullptr);
	framebuffers.clear();
	for (auto& attachment : attachments)
		if (!attachment.descriptor.aliased) releaseAttachment(*device, attachment);
	// The mode that filled the target fills it again when it is initialised anew: kept, every
	// attachment and pass would be there twice.
	attachments.clear();
	passes.clear();
	initialized = false;
	device = nullptr;
	renderPass = VK_NULL_HANDLE;
	// Zero makes the next attach() ask for the size afresh.
	madeWidth = madeHeight = 0;
}
