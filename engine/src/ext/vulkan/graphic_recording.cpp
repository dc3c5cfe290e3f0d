/*
 * Works out once what recording a graphic takes, then replays it: which pipeline, which push
 * constants per stage, which vertex buffers and which kind of draw. A RecordKey is made from the
 * descriptor, planMatches tells whether a kept plan still fits, resolvePlan refills one that does
 * not, and issuePlan writes the commands. The plan holds raw pointers to the graphic's pipelines
 * and shaders, so a stale one must not be issued. Counts and first positions are not part of the
 * plan; they are read from the descriptor when the commands are issued.
 */
#include <zy/ext/vulkan/graphic_recording.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/pipeline.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/vulkan.h>

namespace {
	namespace vk = ext::vulkan;
	using Plan = vk::graphic::RecordPlan;

	// The attributes' own buffers and offsets are left out here; attributesMatch compares those.
	vk::graphic::RecordKey::Stream streamKey(const zy::Mesh::Input& input) {
		return {input.interleaved, static_cast<std::uint32_t>(input.attributes.size()), input.offset};
	}

	bool hasBuffer(const vk::Graphic& graphic, std::int64_t index) { return index >= 0 && static_cast<std::size_t>(index) < graphic.buffers.size(); }

	// A stream's vertex bindings: its shared buffer, or one per attribute (a null buffer for an
	// attribute that has none, which makes the bindings incomplete).
	void planStream(Plan& plan, const vk::Graphic& graphic, const zy::Mesh::Input& input, bool& complete) {
		if (input.attributes.empty()) return;
		const auto add = [&](VkBuffer buffer, VkDeviceSize offset, std::int32_t source) {
			// Bindings past the limit are dropped, and attributesMatch stops comparing at the same
			// limit.
			if (plan.bindings >= Plan::maxBindings) return;
			plan.vertexBuffers[plan.bindings] = buffer;
			plan.vertexOffsets[plan.bindings] = offset;
			plan.sources[plan.bindings] = source;
			++plan.bindings;
		};
		// Binding numbers follow from the order of the calls, vertex stream first, so this has to
		// agree with the numbering in the pipeline's vertex input: 0 for a shared buffer, or one
		// per attribute.
		if (input.interleaved >= 0) {
			if (hasBuffer(graphic, input.interleaved)) add(graphic.buffers[static_cast<std::size_t>(input.interleaved)].buffer, input.offset, input.interleaved);
			else complete = false;
			return;
		}
		for (const auto& attribute : input.attributes) {
			const bool present = hasBuffer(graphic, attribute.buffer);
			if (!present) complete = false;
			// Vulkan asks for an offset of zero where the vertex buffer is null.
			add(present ? graphic.buffers[static_cast<std::size_t>(attribute.buffer)].buffer : VK_NULL_HANDLE, present ? attribute.offset : 0,
				attribute.buffer);
		}
	}

	// Whether the per-attribute bindings of a stream are the ones planned from `slot` on.
	bool attributesMatch(const Plan& plan, const vk::Graphic& graphic, const zy::Mesh::Input& input, std::size_t& slot) {
		if (input.attributes.empty()) return true;
		if (input.interleaved >= 0) {
			// The shared buffer's index and offset are already compared through the key; only its
			// slot is passed over, as planStream took one for it.
			if (hasBuffer(graphic, input.interleaved)) ++slot;
			return true;
		}
		for (const auto& attribute : input.attributes) {
			if (slot >= Plan::maxBindings) return true;
			// The key has made sure the attribute counts agree, so a slot still stands for the
			// same attribute as when the plan was made.
			if (attribute.buffer != plan.sources[slot]) return false;
			// A missing buffer was planned with offset 0, so its attribute's offset is not
			// compared.
			if (hasBuffer(graphic, attribute.buffer) && attribute.offset != plan.vertexOffsets[slot]) return false;
			++slot;
		}
		return true;
	}

	void planStages(Plan& plan, const vk::Graphic& graphic, const vk::Pipeline& pipeline, VkPipelineBindPoint bindPoint) {
		bool overflow = false;
		vk::pipeline::forEachShader(graphic.material.shaders, pipeline.pipelineName, [&](const vk::Shader& shader) {
			if (!vk::pipeline::takesPart(shader.descriptor.stage, bindPoint)) return;
			// Set for a stage that pushes nothing too, since the set and pipeline must still be
			// bound for it.
			plan.binds = true;
			if (plan.stageCount >= Plan::maxStages) {
				overflow = true;
				return;
			}
			const bool indices = vk::pipeline::pushesIndices(shader);
			// A shader without push-constant blocks pushes nothing.
			if (!indices && shader.pushConstants.empty()) return;
			auto& stage = plan.stages[plan.stageCount++];
			stage.stage = shader.descriptor.stage;
			stage.push = indices ? Plan::Push::indices : Plan::Push::block;
			stage.shader = &shader;
		});
		if (overflow) {
			ZY_LOG_ERROR("Pipeline `{}`: more than {} stages; the graphic is not recorded with it", pipeline.pipelineName, Plan::maxStages);
			// A null pipeline makes resolvePlan skip the draw and issuePlan record nothing.
			plan.pipeline = nullptr;
		}
	}

	void planDraw(Plan& plan, const vk::Graphic& graphic, const vk::GraphicDescriptor& descriptor) {
		bool complete = true;
		planStream(plan, graphic, descriptor.inputs.vertex, complete);
		planStream(plan, graphic, descriptor.inputs.instance, complete);
		for (const auto& buffer : graphic.buffers) {
			// The first buffer with the usage wins; later ones are ignored.
			if (!plan.indexBuffer && (buffer.usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) plan.indexBuffer = buffer.buffer;
			if (!plan.indirectBuffer && (buffer.usage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)) plan.indirectBuffer = buffer.buffer;
		}
		const vk::Device& on = graphic.device ? *graphic.device : vk::device;
		plan.multiDrawIndirect = on.enabledFeatures.multiDrawIndirect;

		using Draw = Plan::Draw;
		// A draw without any buffers is still a draw: the vertex shader can work from the vertex
		// index alone.
		if (plan.bindings == 0 && !plan.indexBuffer) {
			plan.draw = Draw::direct;
			return;
		}
		if (plan.bindings > 0) {
			// A missing attribute may only be bound as a null buffer where the device allows it.
			if (!complete && !on.nullDescriptor) {
				plan.draw = Draw::none;
				return;
			}
			plan.bindVertices = true;
		}
		if (!plan.indexBuffer) {
			// An indirect buffer is only drawn from together with an index buffer, so without one
			// nothing is drawn.
			plan.draw = plan.indirectBuffer ? Draw::none : Draw::direct;
			return;
		}
		plan.indexType = vk::graphic::indexType(descriptor.inputs.index.size, on.indexTypeUint8);
		// An index size without a matching type is kept as its own kind of draw; issuePlan logs it
		// instead of drawing.
		if (plan.indexType == VK_INDEX_TYPE_MAX_ENUM) plan.draw = Draw::badIndexSize;
		else plan.draw = plan.indirectBuffer ? Draw::indexedIndirect : Draw::indexed;
	}
}

ext::vulkan::graphic::RecordKey ext::vulkan::graphic::RecordKey::of(const GraphicDescriptor& descriptor) {
	RecordKey key;
	key.subpass = descriptor.subpass;
	key.bindPoint = descriptor.bindPoint;
	key.topology = descriptor.topology;
	key.polygonMode = descriptor.polygonMode;
	key.cullMode = descriptor.cullMode;
	key.frontFace = descriptor.frontFace;
	key.lineWidth = descriptor.lineWidth;
	key.depthTest = descriptor.depth.test;
	key.depthWrite = descriptor.depth.write;
	key.depthOperation = descriptor.depth.operation;
	key.biasEnable = descriptor.depth.bias.enable;
	key.biasConstant = descriptor.depth.bias.constant;
	key.biasSlope = descriptor.depth.bias.slope;
	key.biasClamp = descriptor.depth.bias.clamp;
	key.vertex = streamKey(descriptor.inputs.vertex);
	key.instance = streamKey(descriptor.inputs.instance);
	key.indexSize = descriptor.inputs.index.size;
	return key;
}

void ext::vulkan::graphic::resolvePlan(RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor, std::uint64_t generation) {
	// Assigned field by field: the names keep their room from one plan to the next.
	plan.generation = generation;
	plan.key = RecordKey::of(descriptor);
	plan.renderMode = descriptor.renderMode;
	plan.pipelineName = descriptor.pipeline;
	plan.buffers = graphic.buffers.data();
	plan.bufferCount = graphic.buffers.size();
	plan.shaders = graphic.material.shaders.data();
	plan.shaderCount = graphic.material.shaders.size();
	plan.pipelineCount = graphic.pipelines.size();
	plan.binds = false;
	plan.stageCount = 0;
	plan.draw = RecordPlan::Draw::none;
	plan.bindings = 0;
	plan.bindVertices = false;
	plan.indexBuffer = plan.indirectBuffer = VK_NULL_HANDLE;

	// The pipeline stays null when nothing is stored under the descriptor's hash; issuePlan then
	// does nothing, and planMatches notices a pipeline added later by the changed count.
	auto found = graphic.pipelines.find(descriptor.hash());
	plan.pipeline = found == graphic.pipelines.end() ? nullptr : &found->second;
	if (!plan.pipeline) return;
	const Pipeline& pipeline = *plan.pipeline;
	// 128 bytes is the least push-constant room Vulkan guarantees, used when the pipeline has no
	// device.
	plan.maxPush = pipeline.device ? pipeline.device->properties.limits.maxPushConstantsSize : 128;
	// Other bind points push and bind through the pipeline's own record.
	if (descriptor.bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) planStages(plan, graphic, pipeline, descriptor.bindPoint);
	if (plan.pipeline) planDraw(plan, graphic, descriptor);
}

// The key must have been made from this same descriptor. Storage addresses and sizes catch lists
// that moved or grew; a change that keeps both, such as a buffer remade in place, can show only
// through the generation.
bool ext::vulkan::graphic::planMatches(const RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor, const RecordKey& key,
	std::uint64_t generation) {
	if (plan.generation != generation || !(plan.key == key)) return false;
	if (plan.buffers != graphic.buffers.data() || plan.bufferCount != graphic.buffers.size()) return false;
	if (plan.shaders != graphic.material.shaders.data() || plan.shaderCount != graphic.material.shaders.size()) return false;
	if (plan.pipelineCount != graphic.pipelines.size()) return false;
	if (plan.renderMode != descriptor.renderMode || plan.pipelineName != descriptor.pipeline) return false;
	// One slot counter runs through both streams, because their bindings lie in one row: two
	// vertex attributes take 0 and 1, the first instance attribute 2.
	std::size_t slot = 0;
	return attributesMatch(plan, graphic, descriptor.inputs.vertex, slot) && attributesMatch(plan, graphic, descriptor.inputs.instance, slot);
}

void ext::vulkan::graphic::issuePlan(const RecordPlan& plan, const Graphic& graphic, const GraphicDescriptor& descriptor,
	VkCommandBuffer commandBuffer, std::size_t pass, std::size_t draw) {
	if (!plan.pipeline) return;
	const Pipeline& pipeline = *plan.pipeline;
	// A pipeline can exist and still not be ready, for instance without its descriptor set. This
	// is checked at each issue, so a pipeline switched on or off needs no new plan.
	if (!pipeline.descriptorSet || !pipeline.pipeline || !pipeline.enabled || !pipeline.complete) return;

	if (descriptor.bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
		// Push constants belong to the layout, not to the bound pipeline, so they may come before
		// the bind.
		for (std::uint32_t i = 0; i < plan.stageCount; ++i) {
			const auto& stage = plan.stages[i];
			if (stage.push == RecordPlan::Push::indices) pipeline::pushIndices(commandBuffer, pipeline.pipelineLayout, stage.stage, pass, draw);
			else pipeline::pushBlock(commandBuffer, pipeline.pipelineLayout, *stage.shader, plan.maxPush);
		}
		if (plan.binds) {
			vkCmdBindDescriptorSets(commandBuffer, descriptor.bindPoint, pipeline.pipelineLayout, 0, 1, &pipeline.descriptorSet, 0, nullptr);
			vkCmdBindPipeline(commandBuffer, descriptor.bindPoint, pipeline.pipeline);
		}
	} else {
		// Dispatches and traces size themselves from the descriptor as they go.
		pipeline.record(graphic, descriptor, commandBuffer, pass, draw);
	}
	// Compute and ray-tracing pipelines have had their turn in record; there is nothing to draw.
	if (pipeline.dispatches) return;

	const auto& inputs = descriptor.inputs;
	if (plan.bindVertices) vkCmdBindVertexBuffers(commandBuffer, 0, plan.bindings, plan.vertexBuffers.data(), plan.vertexOffsets.data());
	switch (plan.draw) {
		case RecordPlan::Draw::none: return;
		case RecordPlan::Draw::direct:
			vkCmdDraw(commandBuffer, static_cast<std::uint32_t>(inputs.vertex.count), static_cast<std::uint32_t>(inputs.instance.count),
				static_cast<std::uint32_t>(inputs.vertex.first), static_cast<std::uint32_t>(inputs.instance.first));
			return;
		case RecordPlan::Draw::badIndexSize: ZY_LOG_ERROR("invalid indices size of {}", inputs.index.size); return;
		case RecordPlan::Draw::indexed:
			vkCmdBindIndexBuffer(commandBuffer, plan.indexBuffer, 0, plan.indexType);
			// The index buffer is bound at offset 0, so the mesh's first index goes in as the
			// draw's first index, and the first vertex is added to each index read.
			vkCmdDrawIndexed(commandBuffer, static_cast<std::uint32_t>(inputs.index.count), static_cast<std::uint32_t>(inputs.instance.count),
				static_cast<std::uint32_t>(inputs.index.first), static_cast<std::int32_t>(inputs.vertex.first), static_cast<std::uint32_t>(inputs.instance.first));
			return;
		case RecordPlan::Draw::indexedIndirect: break;
	}
	vkCmdBindIndexBuffer(commandBuffer, plan.indexBuffer, 0, plan.indexType);
	const auto& indirect = inputs.indirect;
	const auto stride = static_cast<std::uint32_t>(indirect.size);
	// Without the multiDrawIndirect feature a call may take at most one command, so 3 commands
	// become 3 calls, each at its own offset.
	if (plan.multiDrawIndirect || indirect.count <= 1) {
		vkCmdDrawIndexedIndirect(commandBuffer, plan.indirectBuffer, indirect.offset, static_cast<std::uint32_t>(indirect.count), stride);
		return;
	}
	for (std::size_t i = 0; i < indirect.count; ++i)
		vkCmdDrawIndexedIndirect(commandBuffer, plan.indirectBuffer, graphic::indirectOffset(indirect, i), 1, stride);
}
