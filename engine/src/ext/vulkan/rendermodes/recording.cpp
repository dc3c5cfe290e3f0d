/*
 * Gives render modes the shared steps for recording and submitting a frame. A graphic's descriptor
 * is fitted to its mode, a command buffer is opened, and attachment layouts are reset inside it.
 * Later, submitRecording uses states::currentBuffer to pick both the recorded buffer and the fence
 * that guards it.
 */
#include <zy/ext/vulkan/rendermodes/recording.h>

#include <algorithm>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>

void ext::vulkan::rendermode::bindDescriptor(RenderMode& mode, GraphicDescriptor& bound, const GraphicDescriptor& descriptor, std::size_t subpass) {
	bound = descriptor;
	bound.subpass = static_cast<std::uint32_t>(subpass);
	bound.pipeline = mode.metadata.pipeline;
	bound.width = mode.width ? mode.width : settings::width;
	bound.height = mode.height ? mode.height : settings::height;
	bound.views = mode.views;
	bound.bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
	auto& json = mode.metadata.json;
	if (json.is_null()) json = ext::json::Value::object();
	if (json.is_object()) {
		// Looked up before it is asked for by name: asking makes a map entry on every call and
		// drops it when the key is there, an allocation per graphic bound.
		const auto found = json.find("descriptor");
		bound.parse(found != json.end() ? static_cast<ext::json::Value&>(*found) : json["descriptor"]);
	}
	const std::string name = mode.getName();
	// Compared after the parse, on the descriptor as it then stands. A graphic of another mode is
	// only flagged invalid; one naming this mode or its target gets the mode's name.
	if (bound.renderMode != name && bound.renderMode != mode.metadata.target) bound.invalid = true;
	else bound.renderMode = name;
}

void ext::vulkan::rendermode::beginRecording(Device& device, VkCommandBuffer commandBuffer) {
	device.releaseCheckpoints(commandBuffer);
	const auto begin = structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
	ZY_VK_CHECK(vkBeginCommandBuffer(commandBuffer, &begin));
}

void ext::vulkan::rendermode::resetAttachments(VkCommandBuffer commandBuffer, const RenderTarget& target, const std::function<void()>& mark) {
	const std::uint32_t layers = std::max<std::uint32_t>(target.views, 1);
	for (const auto& attachment : target.attachments) {
		const auto& d = attachment.descriptor;
		mark();
		const VkImageAspectFlags aspect = (d.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
		// UNDEFINED is accepted as the old layout whatever state the image is in, at the price of
		// its contents. Zero mips count as one.
		Texture::setImageLayout(commandBuffer, attachment.image, VK_IMAGE_LAYOUT_UNDEFINED, d.layout, {aspect, 0, std::max<std::uint32_t>(d.mips, 1), 0, layers});
	}
}

std::unique_lock<std::mutex> ext::vulkan::rendermode::lockClearValues() {
	// One mutex serves all callers, and it stays locked only while the returned lock lives.
	static std::mutex clearValues;
	return std::unique_lock<std::mutex>(clearValues);
}

void ext::vulkan::rendermode::submitRecording(RenderMode& mode, VkQueue queue) {
	if (!mode.device) return;
	Device& device = *mode.device;
	auto& buffers = mode.getCommands(mode.recordingThread);
	const std::uint32_t current = states::currentBuffer;
	if (current >= buffers.size() || current >= mode.fences.size()) return;

	// Until this fence signals, the GPU may still be executing the buffer, so timings are
	// collected and the fence reset only afterwards.
	ZY_VK_CHECK(device.waitForFences(1, &mode.fences[current], settings::defaultTimeout, FenceWait::frame));
	passTimer::collect(mode.timer, device, current);
	mode.beginSubmission();
	// Reset only when a submission follows: a fence reset and then never submitted would leave the
	// next wait to run into its timeout.
	ZY_VK_CHECK(vkResetFences(device.logicalDevice, 1, &mode.fences[current]));
	VkCommandBuffer timed[3];
	auto submit = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
	submit.commandBufferCount = passTimer::around(mode.timer, current, buffers[current], timed);
	submit.pCommandBuffers = timed;
	const VkResult result = uploads::submit(device, queue, &submit, 1, mode.fences[current]);
	mode.endSubmission();
	if (result == VK_ERROR_DEVICE_LOST) ZY_LOG_ERROR("ERROR_DEVICE_LOST detected, retrieving checkpoint:\n{}", retrieveCheckpoint(queue));
	ZY_VK_CHECK(result);
	mode.executed = true;
}
