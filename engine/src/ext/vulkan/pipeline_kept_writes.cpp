#include <zy/ext/vulkan/pipeline.h>

#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/texture.h>

namespace {
	namespace vk = ext::vulkan;
	// A list's first and past-the-end addresses: its place and length, compared without a division.
	using Place = std::pair<const void*, const void*>;

	template <typename List>
	Place placeOf(const List& list) {
		return {list.data(), list.data() + list.size()};
	}

	// Calls `visit(place)` for every list planning reads of the graphic, the given shaders and the
	// mode, in one order, until it returns false; false when a visit did.
	template <typename Shaders, typename Visit>
	bool visitLists(const vk::Pipeline& pipeline, const vk::Graphic& graphic, const Shaders& shaders, const vk::GraphicDescriptor& descriptor,
		const vk::RenderMode* mode, Visit&& visit) {
		const auto& material = graphic.material;
		if (!visit(placeOf(graphic.buffers)) || !visit(placeOf(material.shaders)) || !visit(placeOf(material.textures)) ||
			!visit(placeOf(material.samplers)) || !visit(placeOf(pipeline.buffers)))
			return false;
		for (const vk::Shader* shader : shaders)
			if (!visit(placeOf(shader->buffers)) || !visit(placeOf(shader->textures)) || !visit(placeOf(shader->metadata.buffers)) ||
				!visit(placeOf(shader->metadata.attachments)) || !visit(placeOf(shader->descriptorSetLayoutBindings)))
				return false;
		if (!mode) return visit(Place{});
		const auto& passes = mode->getRenderTarget().passes;
		if (!visit(placeOf(passes))) return false;
		return visit(descriptor.subpass < passes.size() ? placeOf(passes[descriptor.subpass].inputs) : Place{});
	}

	// How many lists visitLists visits: five of the graphic, its material and the pipeline, five per
	// shader, and the mode's passes and the subpass's inputs (one empty place without a mode).
	std::size_t listCount(std::size_t shaders, const vk::RenderMode* mode) { return 5 + 5 * shaders + (mode ? 2 : 1); }

	bool sameImage(const VkDescriptorImageInfo& a, const VkDescriptorImageInfo& b) {
		return a.sampler == b.sampler && a.imageView == b.imageView && a.imageLayout == b.imageLayout;
	}
}

void ext::vulkan::pipeline::keepWrites(Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor,
	const RenderMode* mode, std::uint64_t epoch) {
	auto& sources = out.sources;
	sources.epoch = 0;
	sources.lists.clear();
	sources.shaders.clear();
	if (out.misaligned) return;
	// Aliases read the render mode's buffers and attachments, input attachments its target's views,
	// and traced structures the ray-tracing mode's: records that change in place, unseen here.
	bool followable = true;
	forEachShader(graphic.material.shaders, pipeline.pipelineName, [&](const Shader& shader) {
		sources.shaders.push_back(&shader);
		if (!shader.metadata.buffers.empty() || !shader.metadata.attachments.empty()) followable = false;
		for (const auto& binding : shader.descriptorSetLayoutBindings)
			if (binding.descriptorType == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR) followable = false;
	});
	visitLists(pipeline, graphic, sources.shaders, descriptor, mode, [&](Place place) {
		sources.lists.push_back(place);
		return true;
	});
	// The last list is the subpass's input attachments.
	if (!followable || sources.lists.back().first != sources.lists.back().second) return;
	sources.pipeline = &pipeline;
	sources.graphic = &graphic;
	sources.mode = mode;
	sources.set = pipeline.descriptorSet;
	sources.subpass = descriptor.subpass;
	sources.empties = {Texture2D::empty.descriptor, TextureCube::empty.descriptor, Texture3D::empty.descriptor};
	sources.emptySampler = Texture2D::empty.sampler.sampler;
	sources.epoch = epoch;
}

bool ext::vulkan::pipeline::keptWritesHold(const Writes& out, const Pipeline& pipeline, const Graphic& graphic, const GraphicDescriptor& descriptor,
	const RenderMode* mode) {
	const auto& sources = out.sources;
	if (!sources.epoch || sources.epoch != descriptorSources::current()) return false;
	if (sources.pipeline != &pipeline || sources.graphic != &graphic || sources.mode != mode || sources.set != pipeline.descriptorSet ||
		sources.subpass != descriptor.subpass || sources.emptySampler != Texture2D::empty.sampler.sampler ||
		!sameImage(sources.empties[0], Texture2D::empty.descriptor) || !sameImage(sources.empties[1], TextureCube::empty.descriptor) ||
		!sameImage(sources.empties[2], Texture3D::empty.descriptor))
		return false;
	// The shaders are read through the kept pointers only once their list is where and as long as
	// it was: with the epoch unmoved, no shader was copied or moved into it since, so the same
	// records stand at the same places and take part as before. Lists that were empty (and so
	// followable) and are no longer differ in length.
	const auto& shaders = graphic.material.shaders;
	if (sources.lists.size() != listCount(sources.shaders.size(), mode) || sources.lists[1] != placeOf(shaders)) return false;
	std::size_t next = 0;
	return visitLists(pipeline, graphic, sources.shaders, descriptor, mode, [&](Place place) { return sources.lists[next++] == place; });
}
