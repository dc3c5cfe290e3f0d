#include <gtest/gtest.h>

#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendertarget.h>

namespace {
	namespace vk = ext::vulkan;

	vk::RenderTarget::Attachment attachmentOf(VkFormat format, VkImageLayout layout, VkImageUsageFlags usage) {
		vk::RenderTarget::Attachment attachment;
		attachment.descriptor.format = format;
		attachment.descriptor.layout = layout;
		attachment.descriptor.usage = usage;
		return attachment;
	}

	// Colour 0 and depth 1, as a deferred geometry pass has them; no GPU objects are made.
	vk::RenderTarget colorAndDepth() {
		vk::RenderTarget target;
		target.attachments.push_back(attachmentOf(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
			VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT));
		target.attachments.push_back(attachmentOf(VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
			VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
		return target;
	}
}

TEST(RenderTargetLayout, MipCountsAndUsage) {
	EXPECT_EQ(vk::rendertarget::mipCount(0, 1280, 720), 1);
	EXPECT_EQ(vk::rendertarget::mipCount(1, 1280, 720), 1);
	EXPECT_EQ(vk::rendertarget::mipCount(2, 1280, 720), 11);
	EXPECT_EQ(vk::rendertarget::mipCount(11, 640, 360), 10);

	struct Case {
		VkImageUsageFlags requested;
		bool screenshot, lazily;
		VkImageUsageFlags expected;
	};
	const VkImageUsageFlags color = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, transient = VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
	for (const Case& c : {
			 Case{color, true, false, color | VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
			 // No lazily allocated memory: an ordinary image.
			 Case{color | transient, false, false, color},
			 Case{color | transient, false, true, color | transient},
			 // Read after the pass (sampled, or read back): never transient.
			 Case{color | transient | VK_IMAGE_USAGE_SAMPLED_BIT, false, true, color | VK_IMAGE_USAGE_SAMPLED_BIT},
			 Case{color | transient, true, true, color | VK_IMAGE_USAGE_TRANSFER_SRC_BIT},
		 })
		EXPECT_EQ(vk::rendertarget::storedUsage(c.requested, c.screenshot, c.lazily), c.expected) << c.requested;
}

TEST(RenderTargetLayout, LayeredTargetsRepeatEveryAttachmentPerLayer) {
	auto target = colorAndDepth();
	target.views = 6;
	for (std::size_t layer = 0; layer < 6; ++layer) target.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {0}, {}, {}, 1, layer);
	vk::rendertarget::RenderPassLayout layout;
	vk::rendertarget::describe(target, layout);

	ASSERT_EQ(layout.attachments.size(), 12u);
	EXPECT_EQ(layout.attachments[7].format, VK_FORMAT_D32_SFLOAT);
	// Colour ends readable by shaders, depth read-only.
	EXPECT_EQ(layout.attachments[6].finalLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
	EXPECT_EQ(layout.attachments[7].finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
	ASSERT_EQ(layout.subpasses.size(), 6u);
	EXPECT_EQ(layout.subpasses[3].pColorAttachments[0].attachment, 6u);
	ASSERT_NE(layout.subpasses[3].pDepthStencilAttachment, nullptr);
	EXPECT_EQ(layout.subpasses[3].pDepthStencilAttachment->attachment, 7u);
	// The stored passes keep addressing layer 0.
	EXPECT_EQ(target.passes[3].colors[0].attachment, 0u);
	// One per pass, the last to external, and the two fixed ones.
	EXPECT_EQ(layout.dependencies.size(), 9u);
	// The last pass writes depth: its depth tests finish before the final layout transition.
	const auto& last = layout.dependencies[6];
	EXPECT_EQ(last.srcSubpass, 5u);
	EXPECT_EQ(last.dstSubpass, VK_SUBPASS_EXTERNAL);
	EXPECT_EQ(last.srcStageMask, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
	EXPECT_EQ(last.srcAccessMask, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
}

TEST(RenderTargetLayout, DepthReferences) {
	auto target = colorAndDepth();
	target.addPass(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, {0}, {1}, {}, 1);  // depth read as an input
	target.addPass(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT, {0}, {}, {}, 2);   // no depth of its own
	EXPECT_EQ(target.passes[0].inputs[0].layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
	vk::rendertarget::RenderPassLayout layout;
	vk::rendertarget::describe(target, layout);
	EXPECT_EQ(layout.subpasses[0].pDepthStencilAttachment, nullptr);
	EXPECT_EQ(layout.subpasses[1].pDepthStencilAttachment, nullptr);
	// No depth attachment in the last pass: its stage and access stand as given.
	EXPECT_EQ(layout.dependencies[2].srcStageMask, VkPipelineStageFlags{VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT});
	EXPECT_EQ(layout.dependencies[2].srcAccessMask, VkAccessFlags{VK_ACCESS_SHADER_READ_BIT});

	auto single = colorAndDepth();
	single.attachments[0].descriptor.usage |= VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT;
	single.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {0}, {}, {}, 1);
	vk::rendertarget::RenderPassLayout singleLayout;
	vk::rendertarget::describe(single, singleLayout);
	EXPECT_EQ(singleLayout.attachments[0].storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
	ASSERT_EQ(singleLayout.dependencies.size(), 4u);
	EXPECT_EQ(singleLayout.dependencies[3].srcSubpass, 0u);
	EXPECT_EQ(singleLayout.dependencies[3].dstSubpass, VK_SUBPASS_EXTERNAL);
}

// A mode fills its target again whenever it is initialised: after destroy nothing of the first
// filling may remain, or every attachment and pass would be there twice.
TEST(RenderTargetLayout, DestroyForgetsWhatTheModeFilledIn) {
	vk::Device device;  // no Vulkan call is made: the attachments are aliased and nothing was created
	auto target = colorAndDepth();
	for (auto& attachment : target.attachments) attachment.descriptor.aliased = true;
	target.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {0}, {}, {}, 1);
	target.device = &device;
	target.initialized = true;

	target.destroy();
	EXPECT_TRUE(target.attachments.empty());
	EXPECT_TRUE(target.passes.empty());
	EXPECT_FALSE(target.initialized);
	EXPECT_EQ(target.device, nullptr);
}
