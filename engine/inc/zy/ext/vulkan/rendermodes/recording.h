#pragma once

#include <functional>
#include <mutex>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/graphic_descriptor.h>
#include <zy/ext/vulkan/rendertarget.h>

namespace ext::vulkan {
	class RenderMode;
	struct Device;
}

namespace ext::vulkan::rendermode {
	// What RenderMode::bindGraphicDescriptor returns, written over `bound`: a descriptor kept from
	// one recording to the next keeps the room of its names and streams, so binding every graphic
	// again takes no allocation.
	void bindDescriptor(RenderMode& mode, GraphicDescriptor& bound, const GraphicDescriptor& descriptor, std::size_t subpass);

	// Starts a fresh recording of one of a mode's buffers: its previous checkpoint trail is
	// released first, since a new recording starts a new trail.
	void beginRecording(Device& device, VkCommandBuffer commandBuffer);

	// Moves every attachment of the target, all mips and layers, from UNDEFINED into the layout
	// its render pass starts from: nothing is kept from the previous frame. `mark` runs before
	// each attachment's barrier (the recording's checkpoint).
	void resetAttachments(VkCommandBuffer commandBuffer, const RenderTarget& target, const std::function<void()>& mark);

	// Held while a recording reads the current scene's "clear values": modes record on several
	// workers at once, and the deferred mode adds the entries the list lacks.
	std::unique_lock<std::mutex> lockClearValues();

	// A mode's own submission of the current image's recording to `queue`: waits for and resets
	// that image's fence, which the submission signals again. Nothing is submitted while the
	// image has no recording yet. The frame loop runs the execute callbacks around it.
	void submitRecording(RenderMode& mode, VkQueue queue);
}
