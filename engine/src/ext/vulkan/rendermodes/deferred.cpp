#include <zy/ext/vulkan/rendermodes/deferred.h>

#include <algorithm>
#include <array>
#include <utility>

#include <zy/engine/graph/graph.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/rendermodes/recording.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/string/regex.h>

namespace {
	namespace vk = ext::vulkan;

	// The stage name the lighting shader is found under.
	const std::string DEFERRED_MODE = "compute";
	// A stand-in for a storage buffer the scene graph has not created (yet): the lighting shader
	// sees an empty array there instead of the next buffer moving into its binding.
	const std::string EMPTY_STORAGE = "empty storage";
	constexpr VkDeviceSize emptyStorageSize = 16;

	// Record of one command: file, function and line, as crash reports show them.
	void markDeferredCommand(vk::Device& device, VkCommandBuffer commandBuffer, pod::Checkpoint::Type type, const std::string& name, int line) {
		device.markCommandBuffer(commandBuffer, type, name, fmt::format("{}:{}@{}", "engine/src/ext/vulkan/rendermodes/deferred", "createCommandBuffers", line));
	}
// The name and place are only made while checkpoints are on: recording stays free of allocations.
#define ZY_DEFERRED_MARK(type, name) \
	do { \
		if (vk::settings::validation::checkpoints) markDeferredCommand(*device, commandBuffer, pod::Checkpoint::type, name, __LINE__); \
	} while (false)

	// The scene graph's buffers the lighting shader reads, in its binding order.
	std::array<const vk::Buffer*, 6> lightingBuffers(const pod::Graph::Storage& storage) {
		const auto& b = storage.buffers;
		return {&b.drawCommands, &b.instances, &b.instanceAddresses, &b.materials, &b.textures, &b.lights};
	}

	// The shader's own buffers stay; its aliases are replaced by the storage's current buffers.
	void bindStorage(vk::Shader& shader, const pod::Graph::Storage& storage, const vk::Buffer* emptyStorage) {
		std::erase_if(shader.buffers, [](const vk::Buffer& buffer) { return buffer.aliased; });
		for (const vk::Buffer* buffer : lightingBuffers(storage)) {
			const vk::Buffer* bound = buffer->buffer || !emptyStorage ? buffer : emptyStorage;
			shader.buffers.push_back(bound->alias());
		}
	}

	// The deferred mode's binding of a graphic's descriptor, written over `bound`: the base's, and
	// only the unnamed mode accepts graphics.
	void bindDeferred(vk::RenderMode& mode, vk::GraphicDescriptor& bound, const vk::GraphicDescriptor& descriptor, std::size_t subpass) {
		vk::rendermode::bindDescriptor(mode, bound, descriptor, subpass);
		if (!bound.renderMode.empty()) bound.invalid = true;
	}

	// The bound descriptors of a thread's last recording, kept so that the next one overwrites
	// them in place instead of copying every graphic's streams into fresh memory.
	std::vector<vk::GraphicDescriptor>& keptBound() {
		thread_local std::vector<vk::GraphicDescriptor> kept;
		return kept;
	}

	// The render mode an alias record reads from: the one it names, else `mode`; null when that
	// mode lacks the attachment.
	vk::RenderMode* aliasOwner(vk::RenderMode& mode, const vk::Shader::Metadata::AttachmentDescriptor& alias) {
		auto* owner = alias.renderMode ? const_cast<vk::RenderMode*>(alias.renderMode) : &mode;
		return owner->hasAttachment(alias.name) ? owner : nullptr;
	}

	// Moves the attachments a compute shader writes between `layout` (outside the pass) and the
	// layout of their alias records (`toShader`) or back. Records without a layout are left alone.
	void transitionAttachments(vk::RenderMode& mode, const vk::Shader& shader, VkCommandBuffer commandBuffer, VkImageLayout layout, bool toShader) {
		for (const auto& alias : shader.metadata.attachments) {
			if (alias.layout == VK_IMAGE_LAYOUT_UNDEFINED) continue;
			vk::RenderMode* owner = aliasOwner(mode, alias);
			if (!owner) continue;
			const VkImage image = owner->getAttachment(alias.name).image;
			if (!image) continue;
			const VkImageAspectFlags aspect = alias.name == "depth" ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
			const VkImageSubresourceRange range{aspect, 0, 1, 0, std::max<std::uint32_t>(mode.views, 1)};
			if (toShader) vk::Texture::setImageLayout(commandBuffer, image, layout, alias.layout, range);
			else vk::Texture::setImageLayout(commandBuffer, image, alias.layout, layout, range);
		}
	}
	void transitionAttachmentsTo(vk::RenderMode& mode, const vk::Shader& shader, VkCommandBuffer commandBuffer, VkImageLayout layout) {
		transitionAttachments(mode, shader, commandBuffer, layout, true);
	}
	void transitionAttachmentsFrom(vk::RenderMode& mode, const vk::Shader& shader, VkCommandBuffer commandBuffer, VkImageLayout layout) {
		transitionAttachments(mode, shader, commandBuffer, layout, false);
	}

	// The geometry pass's id and depth, written as attachments, read by the lighting dispatch:
	// the render pass's own exit dependency only orders them for fragment shaders.
	void geometryBeforeCompute(VkCommandBuffer commandBuffer) {
		auto barrier = vk::structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
		barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
		vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
			VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
	}

	// The blitter's lighting and bloom passes: compute over w x h x views, drawn for no render mode.
	vk::GraphicDescriptor computeDescriptor(const vk::GraphicDescriptor& blit, std::uint32_t w, std::uint32_t h, std::uint64_t views) {
		vk::GraphicDescriptor compute = blit;
		compute.renderMode = "";
		compute.width = w;
		compute.height = h;
		compute.views = views;
		compute.subpass = 0;
		compute.bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
		return compute;
	}

	// Draws read what the compute pre-passes (culling, skinning) wrote: draw counts and vertices.
	void prePassBeforeDraws(VkCommandBuffer commandBuffer) {
		auto barrier = vk::structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
		barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
		vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
			VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
	}

	// One bloom stage waits for the previous dispatch's image writes.
	void bloomStageBarrier(VkCommandBuffer commandBuffer) {
		auto barrier = vk::structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
		barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
		barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
		vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0,
			nullptr);
	}

	// Element `index` of the current scene's "clear values" as four floats (0 when absent); the
	// list is grown to hold it, so that it shows every attachment a scene may colour.
	pod::Vector<float, 4> sceneClearValue(std::size_t index) {
		if (zy::scene::scenes.empty()) return {};
		const auto held = vk::rendermode::lockClearValues();
		auto& document = zy::scene::getCurrentScene().getComponent<zy::Serializer>();
		if (!document.is_object() && !document.is_null()) return {};
		auto& renderer = document["system"]["renderer"];
		if (!renderer.is_object() && !renderer.is_null()) return {};
		auto& values = renderer["clear values"];
		if (values.is_null()) values = ext::json::Value::array();
		if (!values.is_array()) return {};
		while (values.size() <= index) values.push_back(nullptr);
		return zy::vector::decode(values[index], pod::Vector<float, 4>{0, 0, 0, 0});
	}
}

std::string ext::vulkan::deferredmode::lightingShaderFile(bool rt, bool vxgi, std::uint8_t msaa, bool addressing) {
	std::string file = "comp.spv";
	if (rt) file = zy::string::replace(file, "comp", "rt.comp");
	if (vxgi) file = zy::string::replace(file, "comp", "vxgi.comp");
	if (msaa > 1) file = zy::string::replace(file, "comp", "msaa.comp");
	// The ray-traced variants read buffer addresses anyway; the others only where the device has them.
	if (addressing && !rt) file = "uv." + file;
	return file;
}

VkFormat ext::vulkan::deferredmode::colorFormat() { return VK_FORMAT_R32G32B32A32_SFLOAT; }

std::uint32_t ext::vulkan::DeferredRenderMode::frameWidth() const { return renderTarget.pixelWidth(); }

std::uint32_t ext::vulkan::DeferredRenderMode::frameHeight() const { return renderTarget.pixelHeight(); }

ext::vulkan::GraphicDescriptor ext::vulkan::DeferredRenderMode::bindGraphicDescriptor(const GraphicDescriptor& descriptor, std::size_t subpass) {
	GraphicDescriptor bound;
	bindDeferred(*this, bound, descriptor, subpass);
	return bound;
}

void ext::vulkan::DeferredRenderMode::initialize(Device& device) {
	RenderMode::initialize(device);
	const std::uint32_t w = frameWidth(), h = frameHeight();
	renderTarget.device = &device;
	renderTarget.views = views;

	struct Row {
		const char* name;
		VkFormat format;
		VkImageLayout layout;
		VkImageUsageFlags usage;
		bool blend;
		std::uint8_t samples;
		std::uint8_t mips;
	};
	const VkImageUsageFlags stored = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
	const VkFormat color = deferredmode::colorFormat();
	const Row rows[] = {
		{"id", VK_FORMAT_R32G32_UINT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
			VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
			false, settings::msaa, 0},
		{"depth", settings::formats::depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
			VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
				VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
			false, settings::msaa, 0},
		{"color", color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, stored, true, 1, 0},
		{"bright", color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, stored, true, 1, 0},
		{"scratch", color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, stored, true, 1, 0},
		{"motion", VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, stored, false, 1, 0},
		{"depthPyramid", VK_FORMAT_R32_SFLOAT, VK_IMAGE_LAYOUT_GENERAL, stored, false, 1, 1},
	};
	for (const Row& row : rows) {
		RenderTarget::Attachment::Descriptor descriptor;
		descriptor.format = row.format;
		descriptor.layout = row.layout;
		descriptor.usage = row.usage;
		descriptor.blend = row.blend;
		descriptor.samples = row.samples;
		descriptor.mips = row.mips;
		descriptor.screenshot = true;
		descriptor.aliased = false;
		metadata.attachments[row.name] = static_cast<std::uint8_t>(renderTarget.attach(descriptor));
	}
	metadata.attachments["output"] = metadata.attachments["color"];

	for (std::uint8_t view = 0; view < views; ++view)
		renderTarget.addPass(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
			{metadata.attachments["id"]}, {}, {}, metadata.attachments["depth"], view, true);
	renderTarget.initialize(device);

	// A full-screen triangle without vertex input, drawn by the swapchain mode.
	blitter.descriptor.renderMode = "Swapchain";
	blitter.descriptor.subpass = 0;
	blitter.descriptor.depth.test = false;
	blitter.descriptor.depth.write = false;
	blitter.initialize("Swapchain");
	{
		zy::Mesh mesh;
		mesh.vertex.count = 3;
		for (auto* input : {&mesh.vertex, &mesh.index, &mesh.instance, &mesh.indirect}) {
			input->attributes.clear();
			input->interleaved = -1;
		}
		blitter.initializeMesh(mesh, true);
	}

	auto& material = blitter.material;
	const std::string root = zy::io::root;
	{
		const std::string vertex = zy::io::join(root, "shaders/display/renderTarget/vert.spv");
		std::string fragment = zy::io::join(root, "shaders/display/renderTarget/frag.spv");
		if (settings::pipelines::postProcess) {
			const auto& name = metadata.json.is_object() ? std::as_const(metadata.json)["postProcess"] : ext::json::Value();
			fragment = zy::string::replace(fragment, "frag", fmt::format("{}.frag", name.is_string() ? name.get<std::string>() : "postProcess"));
		}
		material.initializeShaders({{zy::io::resolveURI(vertex, ""), VK_SHADER_STAGE_VERTEX_BIT}, {zy::io::resolveURI(fragment, ""), VK_SHADER_STAGE_FRAGMENT_BIT}}, "");
		if (!settings::pipelines::fsr && material.hasShader("fragment", ""))
			material.getShader("fragment", "").aliasAttachment("output", this, VK_IMAGE_LAYOUT_UNDEFINED, VK_FILTER_NEAREST);
	}

	if (settings::pipelines::deferred) {
		// Bounded first: where not one voxel cascade fits, the lighting pass is built without voxel light.
		const auto arrays = rendermode::sceneArrays();
		const std::string path =
			zy::io::join(root, "shaders/display/deferred/comp/") + deferredmode::lightingShaderFile(settings::pipelines::rt, settings::pipelines::vxgi, settings::msaa,
				settings::invariant::deviceAddressing);
		ZY_LOG_DEBUG("Using deferred shader: {}", path);
		material.attachShader(zy::io::resolveURI(path, ""), VK_SHADER_STAGE_COMPUTE_BIT, "deferred");
		auto& shader = material.getShader(DEFERRED_MODE, "deferred");
		rendermode::sizeSceneArrays(shader, arrays);
		if (!hasBuffer(EMPTY_STORAGE))
			metadata.buffers[EMPTY_STORAGE] = static_cast<std::uint8_t>(initializeBuffer(nullptr, emptyStorageSize, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT));
		bindStorage(shader, zy::graph::targetStorage(), &getBuffer(EMPTY_STORAGE));
		for (const char* name : {"id", "depth"}) shader.aliasAttachment(name, this, VK_IMAGE_LAYOUT_UNDEFINED, VK_FILTER_NEAREST);
		for (const char* name : {"color", "bright", "motion"}) shader.aliasAttachment(name, this, VK_IMAGE_LAYOUT_GENERAL, VK_FILTER_NEAREST);
	}

	if (settings::pipelines::bloom) {
		material.attachShader(zy::io::resolveURI(zy::io::join(root, "shaders/display/bloom/comp.spv"), ""), VK_SHADER_STAGE_COMPUTE_BIT, "bloom");
		auto& shader = material.getShader("compute", "bloom");
		for (const char* name : {"color", "bright", "scratch"}) shader.aliasAttachment(name, this, VK_IMAGE_LAYOUT_GENERAL, VK_FILTER_NEAREST);
	}

	if (!blitter.hasPipeline(blitter.descriptor)) blitter.initializePipeline(blitter.descriptor, true);
	GraphicDescriptor compute = computeDescriptor(blitter.descriptor, w, h, 1);
	if (settings::pipelines::deferred && material.hasShader(DEFERRED_MODE, "deferred")) {
		compute.pipeline = "deferred";
		if (!blitter.hasPipeline(compute)) blitter.initializePipeline(compute, true);
	}
	if (settings::pipelines::bloom) {
		compute.pipeline = "bloom";
		if (!blitter.hasPipeline(compute)) blitter.initializePipeline(compute, true);
	}
}

void ext::vulkan::DeferredRenderMode::tick() {
	RenderMode::tick();
	const bool reinit = (width == 0 && height == 0 && states::resized) || resized;
	const bool refresh = reinit || states::rebuild || rebuild;
	if (!device) return;
	const std::uint32_t w = frameWidth(), h = frameHeight();
	if (reinit) {
		resized = false;
		renderTarget.initialize(*renderTarget.device);
	} else if (!refresh) {
		return;
	}
	if (!blitter.initialized) return;

	auto& material = blitter.material;
	if (material.hasShader(DEFERRED_MODE, "deferred"))
		bindStorage(material.getShader(DEFERRED_MODE, "deferred"), zy::graph::targetStorage(), hasBuffer(EMPTY_STORAGE) ? &getBuffer(EMPTY_STORAGE) : nullptr);

	const auto refreshPipeline = [&](const GraphicDescriptor& descriptor) {
		if (blitter.hasPipeline(descriptor)) blitter.getPipeline(descriptor).update(blitter, descriptor);
		else blitter.initializePipeline(descriptor, true);
	};
	refreshPipeline(blitter.descriptor);
	GraphicDescriptor compute = computeDescriptor(blitter.descriptor, w, h, 1);
	if (settings::pipelines::deferred && material.hasShader(DEFERRED_MODE, "deferred")) {
		compute.pipeline = "deferred";
		refreshPipeline(compute);
	}
	if (settings::pipelines::bloom) {
		compute.pipeline = "bloom";
		refreshPipeline(compute);
	}
}

void ext::vulkan::DeferredRenderMode::createCommandBuffers(const std::vector<Graphic*>& graphics) {
	if (!device || renderTarget.framebuffers.empty()) return;
	const std::uint32_t w = frameWidth(), h = frameHeight();

	zy::stl::vector<VkClearValue> clearValues;
	clearValues.reserve(renderTarget.attachments.size());
	for (std::size_t i = 0; i < renderTarget.attachments.size(); ++i) {
		const auto usage = renderTarget.attachments[i].descriptor.usage;
		VkClearValue value{};
		if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
			const auto color = sceneClearValue(i);
			for (std::size_t channel = 0; channel < 4; ++channel) value.color.float32[channel] = color[channel];
		} else if (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
			value.depthStencil = {zy::matrix::reverseInfiniteProjection ? 0.0f : 1.0f, 0};
		}
		clearValues.push_back(value);
	}

	const std::string name = getName();
	std::vector<Graphic*> drawn;
	drawn.reserve(graphics.size());
	for (Graphic* graphic : graphics)
		if (graphic && graphic->descriptor.renderMode == name) drawn.push_back(graphic);
	// Each graphic's descriptor for each subpass, bound once for every image's recording. Taken
	// out of the thread's keeping for the recording, so a recording started from within this one
	// (a callback's) finds none and makes its own.
	std::vector<GraphicDescriptor> bound = std::exchange(keptBound(), {});
	bound.resize(drawn.size() * views);
	for (std::size_t view = 0; view < views; ++view)
		for (std::size_t n = 0; n < drawn.size(); ++n) bindDeferred(*this, bound[view * drawn.size() + n], drawn[n]->descriptor, view);

	auto& material = blitter.material;
	const bool lighting = settings::pipelines::deferred && material.hasShader(DEFERRED_MODE, "deferred");
	const bool bloom = settings::pipelines::bloom && material.hasShader("compute", "bloom");
	GraphicDescriptor compute = computeDescriptor(blitter.descriptor, w, h, views);

	auto& buffers = getCommands(std::this_thread::get_id());
	for (std::size_t i = 0; i < buffers.size() && i < renderTarget.framebuffers.size(); ++i) {
		const VkCommandBuffer commandBuffer = buffers[i];
		rendermode::beginRecording(*device, commandBuffer);
		ZY_DEFERRED_MARK(BEGIN, "begin");

		rendermode::resetAttachments(commandBuffer, renderTarget, [&] { ZY_DEFERRED_MARK(GENERIC, "setImageLayout"); });

		bool prePass = false;
		for (const auto& pipeline : metadata.pipelines) {
			if (pipeline == metadata.pipeline) continue;
			for (std::size_t n = 0; n < drawn.size(); ++n) {
				graphic::prefetchAhead(drawn, n);
				Graphic* graphic = drawn[n];
				GraphicDescriptor descriptor = bindGraphicDescriptor(graphic->descriptor, 0);
				descriptor.pipeline = pipeline;
				const bool culling = pipeline == settings::pipelines::names::culling;
				if (culling || pipeline == "skinning") {
					// One invocation per draw command (culling) or per vertex (skinning).
					descriptor.width = static_cast<std::uint32_t>(culling ? descriptor.inputs.indirect.count : descriptor.inputs.vertex.count);
					descriptor.height = 1;
					descriptor.views = 1;
					descriptor.bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
				}
				ZY_DEFERRED_MARK(GENERIC, fmt::format("graphic[{}]", pipeline));
				graphic->record(commandBuffer, descriptor, 0, views);
				prePass = true;
			}
		}
		if (prePass) prePassBeforeDraws(commandBuffer);

		if (hasCallback(CALLBACK_BEGIN)) {
			ZY_DEFERRED_MARK(GENERIC, "callback[begin]");
			runCallback(CALLBACK_BEGIN, commandBuffer, i);
		}

		ZY_DEFERRED_MARK(BEGIN, "renderPass[begin]");
		rendermode::beginRenderPass(commandBuffer, renderTarget.renderPass, renderTarget.framebuffers[i], w, h, clearValues.data(),
			static_cast<std::uint32_t>(clearValues.size()));
		for (std::size_t view = 0; view < views; ++view) {
			for (std::size_t n = 0; n < drawn.size(); ++n) {
				graphic::prefetchAhead(drawn, n);
				ZY_DEFERRED_MARK(GENERIC, fmt::format("graphic[{}]", n));
				drawn[n]->record(commandBuffer, bound[view * drawn.size() + n], view, n);
			}
			if (view + 1 < views) {
				ZY_DEFERRED_MARK(GENERIC, "nextSubpass");
				vkCmdNextSubpass(commandBuffer, VK_SUBPASS_CONTENTS_INLINE);
			}
		}
		ZY_DEFERRED_MARK(END, "renderPass[end]");
		vkCmdEndRenderPass(commandBuffer);

		if (lighting) {
			const auto& shader = material.getShader(DEFERRED_MODE, "deferred");
			compute.pipeline = "deferred";
			ZY_DEFERRED_MARK(GENERIC, "setImageLayout");
			transitionAttachmentsTo(*this, shader, commandBuffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
			geometryBeforeCompute(commandBuffer);
			ZY_DEFERRED_MARK(GENERIC, "deferred");
			blitter.record(commandBuffer, compute, 0, 0);
			ZY_DEFERRED_MARK(GENERIC, "setImageLayout");
			transitionAttachmentsFrom(*this, shader, commandBuffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		}

		if (bloom) {
			const auto& shader = material.getShader("compute", "bloom");
			compute.pipeline = "bloom";
			ZY_DEFERRED_MARK(GENERIC, "setImageLayout");
			transitionAttachmentsTo(*this, shader, commandBuffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
			for (std::size_t stage = 1; stage <= 3; ++stage) {
				bloomStageBarrier(commandBuffer);
				ZY_DEFERRED_MARK(GENERIC, fmt::format("bloom[{}]", stage));
				blitter.record(commandBuffer, compute, 0, stage);
			}
			ZY_DEFERRED_MARK(GENERIC, "setImageLayout");
			transitionAttachmentsFrom(*this, shader, commandBuffer, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
		}

		if (hasCallback(CALLBACK_END)) {
			ZY_DEFERRED_MARK(GENERIC, "callback[end]");
			runCallback(CALLBACK_END, commandBuffer, i);
		}
		ZY_DEFERRED_MARK(END, "end");
		ZY_VK_CHECK(vkEndCommandBuffer(commandBuffer));
	}
	keptBound() = std::move(bound);
}

void ext::vulkan::DeferredRenderMode::render() {
	if (device) rendermode::submitRecording(*this, device->getQueue(GRAPHICS));
}

VkSubmitInfo ext::vulkan::DeferredRenderMode::queue() {
	// Batched with the other modes' work ahead of the swapchain's submission on the same queue,
	// which orders it before the blit: no semaphore is waited for or signalled. Waiting on the
	// image-acquisition semaphore here would take it from the swapchain's own submission.
	auto info = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
	auto& buffers = getCommands(recordingThread);
	if (states::currentBuffer >= buffers.size()) return VkSubmitInfo{};
	info.commandBufferCount = 1;
	info.pCommandBuffers = &buffers[states::currentBuffer];
	return info;
}

void ext::vulkan::DeferredRenderMode::destroy() { RenderMode::destroy(); }
