#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/allocator.h>
#include <zy/utils/memory/allocator.h>

namespace ext::vulkan {
	struct Device;

	// A render mode's attachments and subpasses, built into one render pass and one framebuffer
	// per swapchain image. Layered targets (`views` > 1) repeat every attachment once per layer in
	// the render pass; each subpass draws into the attachments of its own layer. A plain record:
	// `destroy` releases the Vulkan objects, the destructor only memory.
	struct RenderTarget {
		struct Attachment {
			struct Descriptor {
				VkFormat format = VK_FORMAT_UNDEFINED;
				// The layout the attachment is in while its render pass runs.
				VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
				VkImageUsageFlags usage = 0;
				bool blend = false;
				std::uint8_t samples = 1;
				// Request: 0 or 1 for one level, more for a full chain; afterwards the level count.
				std::uint8_t mips = 0;
				// May be read back or blitted from (adds TRANSFER_SRC).
				bool screenshot = true;
				// Image and views belong to someone else: never created or destroyed here.
				bool aliased = false;
			} descriptor;
			VkImage image = VK_NULL_HANDLE;
			VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
			// All mips and layers.
			VkImageView view = VK_NULL_HANDLE;
			// One per layer and mip: index layer * mips + mip.
			zy::stl::vector<VkImageView> views;
			Allocation allocation = nullptr;
			AllocationInfo allocationInfo{};
			VkPipelineColorBlendAttachmentState blendState{};
		};

		struct Subpass {
			VkPipelineStageFlags stage = 0;
			VkAccessFlags access = 0;
			std::uint8_t layer = 0;
			bool autoBuildPipeline = true;
			// Attachment numbers of layer 0; the render pass adds the layer's offset.
			zy::stl::vector<VkAttachmentReference> colors;
			zy::stl::vector<VkAttachmentReference> inputs;
			zy::stl::vector<VkAttachmentReference> resolves;
			std::optional<VkAttachmentReference> depth;
		};

		zy::stl::vector<Attachment> attachments;
		zy::stl::vector<Subpass> passes;
		bool initialized = false;
		Device* device = nullptr;
		// Made once and kept across re-initialisation, so pipelines built on it stay valid.
		VkRenderPass renderPass = VK_NULL_HANDLE;
		zy::stl::vector<VkFramebuffer> framebuffers;
		// What the next initialisation makes the images at. 0: the renderer's size times `scale`,
		// within the device.
		std::uint32_t width = 0;
		std::uint32_t height = 0;
		std::uint8_t views = 1;
		float scale = 1.0f;
		// What the images were made at (0 before any): the size every recording and read-back
		// takes, whatever the window or the scale became since.
		std::uint32_t madeWidth = 0;
		std::uint32_t madeHeight = 0;

		// Appends and creates an attachment, or re-creates `attachment` (one of this target's) at
		// the current size from its stored descriptor. Returns the attachment count before the call.
		std::size_t attach(const Attachment::Descriptor& descriptor, Attachment* attachment = nullptr);
		// `depth` not below the attachment count: the pass has no depth attachment.
		void addPass(VkPipelineStageFlags stage, VkAccessFlags access, const std::vector<std::size_t>& colors,
			const std::vector<std::size_t>& inputs, const std::vector<std::size_t>& resolves, std::size_t depth, std::size_t layer = 0,
			bool autoBuildPipeline = true);
		// Creates (again, after a resize) the attachments, the render pass and the framebuffers.
		void initialize(Device& device);
		void destroy();

		// The size the images were made at; before any, the size they would be made at now.
		std::uint32_t pixelWidth() const;
		std::uint32_t pixelHeight() const;
	};

	namespace rendertarget {
		// Levels of an attachment: one for a request of 0 or 1, else the full chain of the size.
		std::uint8_t mipCount(std::uint8_t requested, std::uint32_t width, std::uint32_t height);
		// The usage an attachment is created with. The transient bit stays only where lazily
		// allocated memory exists and nothing reads the image after its pass (no sampling,
		// storage or transfer): such an image never holds its contents past the pass.
		VkImageUsageFlags storedUsage(VkImageUsageFlags requested, bool screenshot, bool lazilyAllocatedMemory);

		// A view of one image's mips and layers; a failure is logged and stops the program.
		VkImageView createView(Device& device, VkImage image, VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
			std::uint32_t firstMip, std::uint32_t mips, std::uint32_t firstLayer, std::uint32_t layers);

		// What vkCreateRenderPass is given for the target: descriptions of every attachment of
		// every layer, one subpass per pass and the dependencies. The subpass records point into
		// `references`, so the record must not be copied.
		struct RenderPassLayout {
			zy::stl::vector<VkAttachmentDescription> attachments;
			zy::stl::vector<VkSubpassDescription> subpasses;
			zy::stl::vector<VkSubpassDependency> dependencies;
			zy::stl::vector<RenderTarget::Subpass> references;

			RenderPassLayout() = default;
			RenderPassLayout(const RenderPassLayout&) = delete;
			RenderPassLayout& operator=(const RenderPassLayout&) = delete;
		};
		void describe(const RenderTarget& target, RenderPassLayout& layout);
	}
}
