/*
 * Sets up a render target to suit the mode's type, records the scene's graphics into it and
 * submits the result. During initialize, one of the layout helpers declares attachments and passes
 * and enters their names in metadata.attachments; the target is then created, and the blitter gets
 * its mesh, shaders and aliases to the named attachments. createCommandBuffers records one buffer
 * per framebuffer ahead of time, and render only submits the current one. After a resize or
 * rebuild, tick renews what depends on the target's size.
 */
#include <zy/ext/vulkan/rendermodes/rendertarget.h>

#include <array>
#include <initializer_list>
#include <utility>

#include <ext/main/main.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/recording.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/matrix.h>

namespace {
	namespace vk = ext::vulkan;

	void markTargetCommand(vk::Device& device, VkCommandBuffer commandBuffer, pod::Checkpoint::Type type, const std::string& name, int line) {
		device.markCommandBuffer(commandBuffer, type, name, fmt::format("{}:{}@{}", "engine/src/ext/vulkan/rendermodes/rendertarget", "createCommandBuffers", line));
	}
// The name and place are only made while checkpoints are on: recording stays free of allocations.
#define ZY_TARGET_MARK(type, name) \
	do { \
		if (vk::settings::validation::checkpoints) markTargetCommand(*device, commandBuffer, pod::Checkpoint::type, name, __LINE__); \
	} while (false)

	constexpr VkDeviceSize lightCameraBufferSize = 768;

	// Takes the long stage names used in JSON, unlike stageOfFilename, which takes the short ones
	// found in file names. An unknown name gives 0, which is no stage bit.
	VkShaderStageFlagBits stageOfName(const std::string& name) {
		if (name == "vertex") return VK_SHADER_STAGE_VERTEX_BIT;
		if (name == "fragment") return VK_SHADER_STAGE_FRAGMENT_BIT;
		if (name == "geometry") return VK_SHADER_STAGE_GEOMETRY_BIT;
		if (name == "compute") return VK_SHADER_STAGE_COMPUTE_BIT;
		return static_cast<VkShaderStageFlagBits>(0);
	}

	// The type test comes first because get_ref throws on a value that is not a string; numbers,
	// objects and null read as empty text.
	std::string textOf(const nlohmann::json& value) { return value.is_string() ? value.get_ref<const std::string&>() : std::string(); }
	// A missing member reads as empty.
	std::string memberText(const nlohmann::json& object, const char* key) {
		auto found = object.find(key);
		return found == object.end() ? std::string() : textOf(*found);
	}

	// Depth-only layers, one subpass per layer (shadow maps, voxelisation).
	void depthLayers(vk::RenderTargetRenderMode& mode, vk::RenderTarget& target) {
		// Replaces the view count that initialize took from layers: the single depth attachment
		// needs one view for each subpass, as pass number n writes layer n.
		target.views = mode.subpasses;
		vk::RenderTarget::Attachment::Descriptor depth;
		depth.format = vk::settings::formats::depth;
		depth.layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
		depth.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
		const auto index = target.attach(depth);
		for (std::size_t layer = 0; layer < mode.subpasses; ++layer)
			target.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {}, {}, {}, index, layer, true);
		mode.metadata.attachments["depth"] = static_cast<std::uint8_t>(index);
	}

	void rayTracingTargets(vk::RenderTargetRenderMode& mode, vk::RenderTarget& target) {
		vk::RenderTarget::Attachment::Descriptor depth;
		depth.format = vk::settings::formats::depth;
		depth.layout = VK_IMAGE_LAYOUT_GENERAL;
		depth.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
			VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
		const auto depthIndex = target.attach(depth);
		vk::RenderTarget::Attachment::Descriptor color;
		color.format = vk::settings::pipelines::hdr ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_R16G16B16A16_SFLOAT;
		// Storage image access needs the GENERAL layout, and these images carry the storage usage
		// bit, so they are kept in it instead of a layout tuned for colour output.
		color.layout = VK_IMAGE_LAYOUT_GENERAL;
		color.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
		color.blend = true;
		const auto colorIndex = target.attach(color);
		const auto brightIndex = target.attach(color);
		const auto scratchIndex = target.attach(color);
		// Copied from color after its layout, usage and blend are set, so only the differences
		// follow: two channels instead of four, and no blending.
		vk::RenderTarget::Attachment::Descriptor motion = color;
		motion.format = VK_FORMAT_R16G16_SFLOAT;
		motion.blend = false;
		const auto motionIndex = target.attach(motion);
		// The only pass refers to depth alone. The colour images belong to the target but are not
		// outputs of its render pass.
		target.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {}, {}, {}, depthIndex, 0, true);
		auto& names = mode.metadata.attachments;
		names["depth"] = static_cast<std::uint8_t>(depthIndex);
		names["color"] = static_cast<std::uint8_t>(colorIndex);
		names["bright"] = static_cast<std::uint8_t>(brightIndex);
		names["scratch"] = static_cast<std::uint8_t>(scratchIndex);
		names["motion"] = static_cast<std::uint8_t>(motionIndex);
		// A second name for the color attachment, not a sixth image.
		names["output"] = static_cast<std::uint8_t>(colorIndex);
	}

	// A colour "albedo" and a "depth" per subpass; the names stand for the last pair.
	void colorAndDepthPerPass(vk::RenderTargetRenderMode& mode, vk::RenderTarget& target, VkSampleCountFlagBits samples) {
		for (std::size_t pass = 0; pass < mode.subpasses; ++pass) {
			vk::RenderTarget::Attachment::Descriptor albedo;
			albedo.format = VK_FORMAT_R8G8B8A8_UNORM;
			albedo.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
			albedo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT |
				VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
			albedo.blend = true;
			albedo.samples = static_cast<std::uint8_t>(samples);
			const auto albedoIndex = target.attach(albedo);
			vk::RenderTarget::Attachment::Descriptor depth;
			depth.format = vk::settings::formats::depth;
			depth.layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
			depth.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
			const auto depthIndex = target.attach(depth);
			target.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, {albedoIndex}, {}, {}, depthIndex, 0, true);
			// Each turn overwrites both names. With two subpasses, four attachments exist but only
			// the second pair can be found by name; the first is reachable by index alone.
			mode.metadata.attachments["albedo"] = static_cast<std::uint8_t>(albedoIndex);
			mode.metadata.attachments["depth"] = static_cast<std::uint8_t>(depthIndex);
		}
	}
}

// Reads the stage from the part between the last two dots. In "blur.comp.spv" the dots are at 4
// and 9, so the part is the four characters from 5, "comp". A name with a single dot, such as
// "frag.spv", has no such part and gives 0.
VkShaderStageFlagBits ext::vulkan::rendertargetmode::stageOfFilename(const std::string& filename) {
	const auto last = filename.rfind('.');
	// A dot at position 0 is turned away here because last - 1 would wrap around and the second
	// search would cover the whole string.
	if (last == std::string::npos || last == 0) return static_cast<VkShaderStageFlagBits>(0);
	const auto before = filename.rfind('.', last - 1);
	if (before == std::string::npos) return static_cast<VkShaderStageFlagBits>(0);
	const std::string part = filename.substr(before + 1, last - before - 1);
	if (part == "vert") return VK_SHADER_STAGE_VERTEX_BIT;
	if (part == "frag") return VK_SHADER_STAGE_FRAGMENT_BIT;
	if (part == "geom") return VK_SHADER_STAGE_GEOMETRY_BIT;
	if (part == "comp") return VK_SHADER_STAGE_COMPUTE_BIT;
	return static_cast<VkShaderStageFlagBits>(0);
}

// Accepts several JSON shapes. An array lists file names or objects with "filename", "type" and
// "pipeline"; an object uses its keys as stage names, as in {"fragment": "a.spv"}. The value false
// turns the blit off, while null, true, a number or a plain string asks for the defaults. An empty
// array or object is neither: it yields no shaders and no defaults.
ext::vulkan::rendertargetmode::BlitShaders ext::vulkan::rendertargetmode::blitShaders(const ext::json::Value& entry) {
	BlitShaders result;
	if (entry.is_array()) {
		for (const auto& element : entry) {
			if (element.is_string()) {
				const std::string filename = textOf(element);
				result.shaders.push_back({filename, stageOfFilename(filename), ""});
			} else if (element.is_object()) {
				result.shaders.push_back({memberText(element, "filename"), stageOfName(memberText(element, "type")), memberText(element, "pipeline")});
			}
		}
	} else if (entry.is_object()) {
		for (const auto& [stage, value] : entry.items()) {
			if (value.is_string()) result.shaders.push_back({textOf(value), stageOfName(stage), ""});
			else if (value.is_object()) result.shaders.push_back({memberText(value, "filename"), stageOfName(stage), memberText(value, "pipeline")});
		}
	} else if (entry.is_boolean() && !entry.get<bool>()) {
		result.disabled = true;
	} else {
		result.defaults = true;
	}
	return result;
}

std::string ext::vulkan::rendertargetmode::defaultFragmentShader(const ext::json::Value& metadata, bool postProcess) {
	if (!postProcess) return "frag.spv";
	// Metadata that is not an object is itself taken as the name, so the string "bloom" gives
	// "bloom.frag.spv". A value that is not a string falls back to "postProcess.frag.spv".
	const auto& name = metadata.is_object() ? metadata["postProcess"] : metadata;
	return (name.is_string() ? name.get_ref<const std::string&>() : std::string("postProcess")) + ".frag.spv";
}

ext::vulkan::GraphicDescriptor ext::vulkan::RenderTargetRenderMode::bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass) {
	// The base binding runs first, so the settings below win over whatever it put into the cull
	// mode and depth fields.
	GraphicDescriptor bound = RenderMode::bindGraphicDescriptor(descriptor, subpass);
	if (subpass < subpasses && metadata.type == settings::pipelines::names::vxgi) {
		bound.cullMode = VK_CULL_MODE_NONE;
		bound.depth.test = false;
		bound.depth.write = false;
	} else if (metadata.type == "depth") {
		bound.cullMode = VK_CULL_MODE_NONE;
	}
	return bound;
}

void ext::vulkan::RenderTargetRenderMode::initialize(Device& device) {
	RenderMode::initialize(device);
	metadata.target = getName();
	const VkSampleCountFlagBits samples = sampleCount(this->samples);
	// Must precede the layout helpers, which loop over subpasses: with 0 they would add no pass,
	// and the depth layouts would also ask for 0 views.
	if (subpasses == 0) subpasses = 1;
	renderTarget.device = &device;
	renderTarget.views = layers;

	const std::string& type = metadata.type;
	if (type == "depth") {
		initializeBuffer(nullptr, lightCameraBufferSize, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
		depthLayers(*this, renderTarget);
	} else if (type == settings::pipelines::names::vxgi) {
		depthLayers(*this, renderTarget);
	} else if (type == settings::pipelines::names::rt) {
		rayTracingTargets(*this, renderTarget);
	} else if (type != "full") {
		colorAndDepthPerPass(*this, renderTarget, samples);
	}
	// Comes after the layout helpers, since the images and render pass are made from the
	// attachments and passes they declared.
	renderTarget.initialize(device);

	if (!blitter.process) return;
	zy::Mesh mesh;
	// Only a vertex count is given, with no vertex data, so the vertex shader has to work out the
	// three positions by itself.
	mesh.vertex.count = 3;
	blitter.material.device = &device;
	blitter.Buffers::initialize(device);
	blitter.initializeMesh(mesh, true);

	if (metadata.json.is_null()) metadata.json = ext::json::Value::object();
	auto& material = blitter.material;
	// A missing "shaders" member reads as null here, which blitShaders turns into a request for
	// the defaults.
	const auto requested = rendertargetmode::blitShaders(metadata.json.is_object() ? metadata.json["shaders"] : ext::json::Value());
	if (requested.disabled) {
		// Clearing the flag also makes tick pass over the blitter, so no pipeline is made for it
		// there.
		blitter.process = false;
	} else if (requested.defaults) {
		const std::string folder = zy::io::inRoot("shaders/display/renderTarget/");
		const std::string vertex = zy::io::resolveURI(folder + "vert.spv", "");
		const std::string fragment = zy::io::resolveURI(folder + rendertargetmode::defaultFragmentShader(metadata.json, settings::pipelines::postProcess), "");
		material.initializeShaders({{vertex, VK_SHADER_STAGE_VERTEX_BIT}, {fragment, VK_SHADER_STAGE_FRAGMENT_BIT}}, "");
	} else {
		for (const auto& shader : requested.shaders) material.attachShader(zy::io::join(zy::io::root, shader.filename), shader.stage, shader.pipeline);
	}

	if (type == settings::pipelines::names::vxgi) {
		if (!material.hasShader("compute", "")) return;
		rendermode::sizeSceneArrays(material.getShader("compute", ""), rendermode::sceneArrays());
	} else if (type != settings::pipelines::names::rt) {
		if (!material.hasShader("fragment", "")) return;
		auto& shader = material.getShader("fragment", "");
		for (std::size_t k = 0; k < renderTarget.attachments.size(); ++k) {
			// Aliases let the fragment shader refer to attachments by name. One without the
			// sampled usage bit cannot be read as a texture, and one without a name in
			// metadata.attachments gets no alias.
			if (!(renderTarget.attachments[k].descriptor.usage & VK_IMAGE_USAGE_SAMPLED_BIT)) continue;
			for (const auto& [name, index] : metadata.attachments)
				if (index == k) shader.aliasAttachment(name, this, VK_IMAGE_LAYOUT_UNDEFINED, VK_FILTER_NEAREST);
		}
	}
}

void ext::vulkan::RenderTargetRenderMode::createCommandBuffers(const std::vector<Graphic*>& graphics) {
	if (!device || renderTarget.framebuffers.empty()) return;
	const std::uint32_t w = renderTarget.pixelWidth(), h = renderTarget.pixelHeight();
	const std::uint32_t layerCount = std::max<std::uint32_t>(renderTarget.views, 1);

	zy::stl::vector<VkClearValue> clearValues;
	// Vulkan matches clear values to framebuffer attachments by position, so the list runs through
	// all attachments of layer 0, then layer 1 and so on. Three layers of one depth attachment
	// make three values.
	for (std::uint32_t layer = 0; layer < layerCount; ++layer)
		for (const auto& attachment : renderTarget.attachments) {
			VkClearValue value{};
			// With a reversed projection the far end of the depth range is 0, so clearing to 1
			// would make everything fail a greater-than test. Colour values stay at the zeros set
			// above.
			if (vk::texture::isDepthFormat(attachment.descriptor.format)) value.depthStencil = {zy::matrix::reverseInfiniteProjection ? 0.0f : 1.0f, 0};
			clearValues.push_back(value);
		}

	std::vector<Graphic*> drawn;
	for (Graphic* graphic : graphics)
		if (graphic && graphic->descriptor.renderMode == metadata.target) drawn.push_back(graphic);
	const std::size_t passes = renderTarget.passes.size();

	auto& buffers = getCommands(std::this_thread::get_id());
	for (std::size_t i = 0; i < buffers.size() && i < renderTarget.framebuffers.size(); ++i) {
		const VkCommandBuffer commandBuffer = buffers[i];
		rendermode::beginRecording(*device, commandBuffer);
		ZY_TARGET_MARK(BEGIN, "begin");

		// Contents are not kept from one frame to the next.
		rendermode::resetAttachments(commandBuffer, renderTarget, [&] { ZY_TARGET_MARK(GENERIC, "setImageLayout"); });

		if (hasCallback(CALLBACK_BEGIN)) {
			ZY_TARGET_MARK(GENERIC, "callback[begin]");
			runCallback(CALLBACK_BEGIN, commandBuffer, i);
		}

		// These extra pipelines are recorded before the render pass begins because Vulkan forbids
		// compute dispatches and ray tracing inside one. The main pipeline is skipped, as the
		// subpass loop draws with it.
		for (const auto& name : metadata.pipelines) {
			if (name == metadata.pipeline) continue;
			for (std::size_t j = 0; j < drawn.size(); ++j) {
				graphic::prefetchAhead(drawn, j);
				Graphic* graphic = drawn[j];
				GraphicDescriptor descriptor = bindGraphicDescriptor(graphic->descriptor, 0);
				descriptor.pipeline = name;
				if (name == settings::pipelines::names::culling) {
					// Culling runs over a row as long as the number of indirect commands: 120
					// commands give 120 by 1 by 1, whatever the size of the target.
					descriptor.width = descriptor.inputs.indirect.count;
					descriptor.height = 1;
					descriptor.views = 1;
					descriptor.bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
				} else if (name == settings::pipelines::names::rt) {
					descriptor.width = w;
					descriptor.height = h;
					descriptor.views = 1;
					descriptor.bindPoint = VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
				} else {
					ZY_LOG_DEBUG("Aux pipeline: {}", name);
				}
				ZY_TARGET_MARK(GENERIC, fmt::format("graphic[{}]", name));
				// The last argument is 0 for vxgi and otherwise the subpass count capped at 6, so
				// 2 stays 2 and 8 becomes 6.
				graphic->record(commandBuffer, descriptor, 0, metadata.type == settings::pipelines::names::vxgi ? 0 : std::min<std::size_t>(subpasses, 6));
			}
		}

		ZY_TARGET_MARK(BEGIN, "renderPass[begin]");
		rendermode::beginRenderPass(commandBuffer, renderTarget.renderPass, renderTarget.framebuffers[i], w, h, clearValues.data(),
			static_cast<std::uint32_t>(clearValues.size()));

		for (std::size_t subpass = 0; subpass < passes; ++subpass) {
			for (std::size_t j = 0; j < drawn.size(); ++j) {
				graphic::prefetchAhead(drawn, j);
				// Bound again for each subpass, since a graphics pipeline is tied to the subpass
				// it was created for and bindGraphicDescriptor may change culling and depth with
				// it.
				const GraphicDescriptor descriptor = bindGraphicDescriptor(drawn[j]->descriptor, subpass);
				ZY_TARGET_MARK(GENERIC, fmt::format("graphic[{}]", j));
				drawn[j]->record(commandBuffer, descriptor, subpass, j);
			}
			// Subpass callbacks are keyed by the bare index, so CALLBACK_BEGIN and CALLBACK_END
			// must not equal a subpass number.
			if (hasCallback(static_cast<int>(subpass))) {
				runCallback(static_cast<int>(subpass), commandBuffer, i);
				ZY_TARGET_MARK(GENERIC, fmt::format("callback[{}]", subpass));
			}
			// Three passes need two steps; stepping beyond the last subpass is invalid in Vulkan.
			if (subpass + 1 < passes) {
				ZY_TARGET_MARK(GENERIC, "nextSubpass");
				vkCmdNextSubpass(commandBuffer, VK_SUBPASS_CONTENTS_INLINE);
			}
		}

		ZY_TARGET_MARK(END, "renderPass[end]");
		vkCmdEndRenderPass(commandBuffer);
		if (hasCallback(CALLBACK_END)) {
			ZY_TARGET_MARK(GENERIC, "callback[end]");
			runCallback(CALLBACK_END, commandBuffer, i);
		}
		ZY_TARGET_MARK(END, "end");
		ZY_VK_CHECK(vkEndCommandBuffer(commandBuffer));
	}
}

void ext::vulkan::RenderTargetRenderMode::tick() {
	RenderMode::tick();
	// Only a mode with neither width nor height set follows the window; one fixed dimension is
	// enough to keep the target as it is.
	const bool resize = width == 0 && height == 0 && (states::resized || resized);
	const bool refresh = resize || states::rebuild || rebuild;
	if (resize && device) {
		resized = false;
		// Done before the blitter's descriptor is filled, so that pixelWidth and pixelHeight below
		// give the new size. A rebuild without a resize keeps the target and renews only the
		// pipeline.
		renderTarget.initialize(*device);
	}
	if (!refresh || !blitter.process || !device) return;
	auto& descriptor = blitter.descriptor;
	descriptor.width = renderTarget.pixelWidth();
	descriptor.height = renderTarget.pixelHeight();
	// The pipeline is looked up by descriptor, so a new size may find none and need one made; an
	// existing one is updated in place.
	if (!blitter.hasPipeline(descriptor)) blitter.initializePipeline(descriptor, true);
	else blitter.getPipeline(descriptor).update(blitter, descriptor);
}

void ext::vulkan::RenderTargetRenderMode::render() {
	// The queue is asked for with recordingThread, the same thread whose command buffers
	// submitRecording picks.
	if (device) rendermode::submitRecording(*this, device->getQueue(GRAPHICS, recordingThread));
}
