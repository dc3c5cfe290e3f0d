/*
 * Turns a graphic's shaders and descriptor into a Vulkan pipeline with its layouts and one
 * descriptor set, and records binding, dispatching and tracing with it. initialize picks the
 * shaders, derives their common layout and describes the remaining state. Compute and graphics
 * pipelines are named by a key of bytes made from all that and taken from the device's share,
 * being built only when the key is not found there. Ray-tracing pipelines are built for
 * themselves, together with a shader binding table. destroy gives shared objects back to the share
 * and destroys the others.
 */
#include <zy/ext/vulkan/pipeline.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermode.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/io/said.h>

namespace {
	namespace vk = ext::vulkan;

	// A shader without a module said why in its own ERROR line; that its pipelines are not built
	// follows, said once for each pipeline and file however often they are made again.
	void unbuilt(const std::string& pipeline, const std::string& shader) {
		static zy::io::SaidOnce said;
		// The zero byte keeps pairs apart that would join to the same text: "ab" with "c" and "a"
		// with "bc".
		if (said.first(pipeline + '\0' + shader)) ZY_LOG_WARNING("Pipeline `{}`: shader {} has no module; the pipeline is not built", pipeline, shader);
	}

	bool isRayTracingStage(VkShaderStageFlags stage) {
		return stage == VK_SHADER_STAGE_RAYGEN_BIT_KHR || stage == VK_SHADER_STAGE_MISS_BIT_KHR || stage == VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR ||
			stage == VK_SHADER_STAGE_ANY_HIT_BIT_KHR || stage == VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
	}

	// Makes a group around a single stage; index is that stage's position among the ray-tracing
	// stages, not in the material's shader list.
	VkRayTracingShaderGroupCreateInfoKHR shaderGroup(VkShaderStageFlags stage, std::uint32_t index) {
		auto group = vk::structure<VkRayTracingShaderGroupCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR);
		// Index 0 is a real stage, so slots without a shader need the explicit unused mark.
		group.generalShader = group.closestHitShader = group.anyHitShader = group.intersectionShader = VK_SHADER_UNUSED_KHR;
		switch (stage) {
			case VK_SHADER_STAGE_RAYGEN_BIT_KHR:
			case VK_SHADER_STAGE_MISS_BIT_KHR:
				group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
				group.generalShader = index;
				break;
			case VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR:
				group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
				group.closestHitShader = index;
				break;
			case VK_SHADER_STAGE_ANY_HIT_BIT_KHR:
				group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
				group.anyHitShader = index;
				break;
			default:
				// What is left is the intersection stage, which needs a procedural group because
				// it takes the place of the built-in triangle test.
				group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_PROCEDURAL_HIT_GROUP_KHR;
				group.intersectionShader = index;
				break;
		}
		return group;
	}

	// The vertex stream's bindings and attributes: one binding per attribute, or one shared binding.
	void describeVertexInput(const zy::Mesh::Input& vertex, zy::stl::vector<VkVertexInputBindingDescription>& bindings,
		zy::stl::vector<VkVertexInputAttributeDescription>& attributes) {
		// An attribute's shader location is its place in the list. Take a 12-byte position and an
		// 8-byte coordinate: in separate buffers they get bindings 0 and 1 with strides 12 and 8,
		// both at offset 0; in a shared buffer of 20-byte vertices they use binding 0 with stride
		// 20, at offsets 0 and 12.
		for (std::uint32_t i = 0; i < vertex.attributes.size(); ++i) {
			const auto& descriptor = vertex.attributes[i].descriptor;
			if (vertex.interleaved < 0) {
				bindings.push_back({i, static_cast<std::uint32_t>(descriptor.size), VK_VERTEX_INPUT_RATE_VERTEX});
				// Where the attribute starts in its buffer is not part of the pipeline; planStream
				// hands it over as the binding's offset.
				attributes.push_back({i, i, descriptor.format, 0});
			} else {
				attributes.push_back({i, 0, descriptor.format, static_cast<std::uint32_t>(descriptor.offset)});
			}
		}
		// A shared binding is described once, and not at all for an empty stream, which makes a
		// pipeline without vertex input.
		if (vertex.interleaved >= 0 && !vertex.attributes.empty())
			bindings.push_back({0, static_cast<std::uint32_t>(vertex.size), VK_VERTEX_INPUT_RATE_VERTEX});
	}

	// Everything a graphics pipeline is made from besides its shaders and layout, kept together
	// so that the same values both name the make and build it.
	struct GraphicsMake {
		VkPipelineInputAssemblyStateCreateInfo inputAssembly = vk::structure<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
		VkPipelineRasterizationStateCreateInfo rasterization = vk::structure<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
		zy::stl::vector<VkPipelineColorBlendAttachmentState> blends;
		VkPipelineMultisampleStateCreateInfo multisample = vk::structure<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
		VkPipelineDepthStencilStateCreateInfo depthStencil = vk::structure<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
		zy::stl::vector<VkVertexInputBindingDescription> vertexBindings;
		zy::stl::vector<VkVertexInputAttributeDescription> vertexAttributes;
		VkRenderPass renderPass = VK_NULL_HANDLE;
		std::uint32_t subpass = 0;
		// The render pass's attachments (format, samples): a handle may be reused for another pass.
		zy::stl::vector<std::pair<VkFormat, std::uint32_t>> attachments;
	};

	// False (logged) when the descriptor names no render mode to draw into.
	bool describeGraphics(GraphicsMake& make, const vk::Pipeline& pipeline, const vk::GraphicDescriptor& descriptor) {
		const vk::Device& device = *pipeline.device;
		const vk::RenderMode* mode = vk::getRenderMode(descriptor.renderMode, true);
		if (!mode) {
			ZY_LOG_ERROR("Pipeline `{}`: no render mode to draw into", pipeline.pipelineName);
			return false;
		}
		const vk::RenderTarget& target = mode->getRenderTarget();

		make.inputAssembly.topology = descriptor.topology;

		auto& rasterization = make.rasterization;
		rasterization.polygonMode = descriptor.polygonMode;
		rasterization.cullMode = descriptor.cullMode;
		rasterization.frontFace = descriptor.frontFace;
		rasterization.depthBiasEnable = descriptor.depth.bias.enable;
		rasterization.depthBiasConstantFactor = descriptor.depth.bias.constant;
		rasterization.depthBiasClamp = descriptor.depth.bias.clamp;
		rasterization.depthBiasSlopeFactor = descriptor.depth.bias.slope;
		rasterization.lineWidth = descriptor.lineWidth;

		auto& blends = make.blends;
		VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
		// The swapchain blends by source alpha: at alpha 0.25 a value of 1.0 over 0.2 gives 0.25 +
		// 0.15 = 0.4. Other modes bring a blend state with each attachment.
		if (mode->getType() == "Swapchain") {
			VkPipelineColorBlendAttachmentState blend{};
			blend.blendEnable = VK_TRUE;
			blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
			blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
			blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
			blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
			blends.push_back(blend);
		} else if (descriptor.subpass < target.passes.size()) {
			for (const auto& reference : target.passes[descriptor.subpass].colors) {
				if (reference.attachment >= target.attachments.size()) continue;
				const auto& attachment = target.attachments[reference.attachment];
				blends.push_back(attachment.blendState);
				const auto count = vk::sampleCount(attachment.descriptor.samples);
				// The highest count among the color attachments decides: 1x and 4x together give
				// 4x.
				if (count > samples) samples = count;
			}
			// Without independentBlend Vulkan wants the same blend state for every attachment, so
			// the first one's is used throughout.
			if (!device.enabledFeatures.independentBlend)
				for (auto& blend : blends) blend = blends.front();
		}

		make.multisample.rasterizationSamples = samples;
		// Both the device's support and the enabled feature are needed. A minimum of 0.25 runs the
		// fragment shader at least once per pixel at 4 samples and twice at 8.
		if (samples > VK_SAMPLE_COUNT_1_BIT && device.features.sampleRateShading && device.enabledFeatures.sampleRateShading) {
			make.multisample.sampleShadingEnable = VK_TRUE;
			make.multisample.minSampleShading = 0.25f;
		}

		// The projection decides the comparison: reversed depth keeps what is nearer (greater).
		auto& depthStencil = make.depthStencil;
		depthStencil.depthTestEnable = descriptor.depth.test;
		depthStencil.depthWriteEnable = descriptor.depth.write;
		if (zy::matrix::reverseInfiniteProjection) {
			depthStencil.depthCompareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
			depthStencil.minDepthBounds = 1.0f;
			depthStencil.maxDepthBounds = 0.0f;
		} else {
			depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
			depthStencil.minDepthBounds = 0.0f;
			depthStencil.maxDepthBounds = 1.0f;
		}
		depthStencil.back.compareOp = VK_COMPARE_OP_ALWAYS;

		describeVertexInput(descriptor.inputs.vertex, make.vertexBindings, make.vertexAttributes);
		make.renderPass = target.renderPass;
		make.subpass = descriptor.subpass;
		for (const auto& attachment : target.attachments)
			make.attachments.emplace_back(attachment.descriptor.format, static_cast<std::uint32_t>(attachment.descriptor.samples));
		return true;
	}

	// Adds the values one by one rather than whole create-info structs, whose sType and pNext say
	// nothing about the pipeline. A further field that describeGraphics sets from the descriptor
	// or target must be added here as well, or two different pipelines would share one key.
	void addGraphicsMake(vk::pipelineShare::Key& key, const GraphicsMake& make) {
		// The leading letter keeps graphics keys apart from the C that compute pipelines add.
		key.add('G');
		key.add(make.inputAssembly.topology);
		const auto& r = make.rasterization;
		key.add(r.polygonMode);
		key.add(r.cullMode);
		key.add(r.frontFace);
		key.add(r.depthBiasEnable);
		key.add(r.depthBiasConstantFactor);
		key.add(r.depthBiasClamp);
		key.add(r.depthBiasSlopeFactor);
		key.add(r.lineWidth);
		key.addEach(make.blends);
		key.add(make.multisample.rasterizationSamples);
		key.add(make.multisample.sampleShadingEnable);
		key.add(make.multisample.minSampleShading);
		const auto& d = make.depthStencil;
		key.add(d.depthTestEnable);
		key.add(d.depthWriteEnable);
		key.add(d.depthCompareOp);
		key.add(d.minDepthBounds);
		key.add(d.maxDepthBounds);
		key.addEach(make.vertexBindings);
		key.addEach(make.vertexAttributes);
		key.add(make.renderPass);
		key.add(make.subpass);
		key.addEach(make.attachments);
	}

	// Fills in the pointers that a GraphicsMake does not hold and makes the pipeline; the arrays
	// in make and the locals here must live until vkCreateGraphicsPipelines returns.
	VkPipeline createGraphicsPipeline(vk::Device& device, const GraphicsMake& make, VkPipelineLayout layout, const zy::stl::vector<const vk::Shader*>& shaders) {
		auto colorBlend = vk::structure<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
		colorBlend.attachmentCount = static_cast<std::uint32_t>(make.blends.size());
		colorBlend.pAttachments = make.blends.data();

		auto viewport = vk::structure<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
		viewport.viewportCount = 1;
		viewport.scissorCount = 1;
		// Viewport and scissor are set while recording, so a resized target does not need a new
		// pipeline for its size, but both have to be set before a draw.
		const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
		auto dynamic = vk::structure<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
		dynamic.dynamicStateCount = 2;
		dynamic.pDynamicStates = dynamicStates;

		auto vertexInput = vk::structure<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
		vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(make.vertexBindings.size());
		vertexInput.pVertexBindingDescriptions = make.vertexBindings.data();
		vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(make.vertexAttributes.size());
		vertexInput.pVertexAttributeDescriptions = make.vertexAttributes.data();

		zy::stl::vector<VkPipelineShaderStageCreateInfo> stages;
		for (const auto* shader : shaders) stages.push_back(shader->descriptor);

		auto info = vk::structure<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
		info.stageCount = static_cast<std::uint32_t>(stages.size());
		info.pStages = stages.data();
		info.pVertexInputState = &vertexInput;
		info.pInputAssemblyState = &make.inputAssembly;
		info.pViewportState = &viewport;
		info.pRasterizationState = &make.rasterization;
		info.pMultisampleState = &make.multisample;
		info.pDepthStencilState = &make.depthStencil;
		info.pColorBlendState = &colorBlend;
		info.pDynamicState = &dynamic;
		info.layout = layout;
		info.renderPass = make.renderPass;
		info.subpass = make.subpass;
		info.basePipelineIndex = -1;
		VkPipeline pipeline = VK_NULL_HANDLE;
		ZY_VK_CHECK(vkCreateGraphicsPipelines(device.logicalDevice, device.pipelineCache, 1, &info, nullptr, &pipeline));
		return pipeline;
	}

	// The shaders' code and specialization, and the layout: what every kind of pipeline shares a make by.
	void addShadersAndLayout(vk::pipelineShare::Key& key, const zy::stl::vector<const vk::Shader*>& shaders, const vk::pipeline::Layout& layout) {
		// Counts go in ahead of the lists, so that the end of one list cannot be read as the start
		// of the next.
		key.add(shaders.size());
		for (const auto* shader : shaders) {
			key.add(shader->descriptor.stage);
			// The code enters by hash and size, so two modules made from the same code count as
			// the same shader.
			key.add(shader->codeHash);
			key.add(shader->codeSize);
			key.add(std::string(shader->descriptor.pName ? shader->descriptor.pName : ""));
			const VkSpecializationInfo* specialization = shader->descriptor.pSpecializationInfo;
			if (!specialization) {
				// A zero count stands for no specialization, where otherwise the count, the
				// entries and the data follow.
				key.add(std::uint32_t{0});
				continue;
			}
			key.add(specialization->mapEntryCount);
			for (std::uint32_t i = 0; i < specialization->mapEntryCount && specialization->pMapEntries; ++i) key.add(specialization->pMapEntries[i]);
			key.add(specialization->pData, specialization->dataSize);
		}
		key.add(layout.bindings.size());
		for (const auto& binding : layout.bindings) {
			key.add(binding.binding);
			key.add(binding.descriptorType);
			key.add(binding.descriptorCount);
			key.add(binding.stageFlags);
			key.add(binding.pImmutableSamplers != nullptr);
		}
		key.addEach(layout.pushConstants);
	}

	// A set layout and a pipeline layout of their own, for a pipeline not found in the share.
	bool createLayouts(vk::Device& device, const vk::pipeline::Layout& layout, vk::SharedPipeline& out) {
		auto setLayoutInfo = vk::structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
		setLayoutInfo.bindingCount = static_cast<std::uint32_t>(layout.bindings.size());
		setLayoutInfo.pBindings = layout.bindings.data();
		ZY_VK_CHECK(vkCreateDescriptorSetLayout(device.logicalDevice, &setLayoutInfo, nullptr, &out.setLayout));

		auto layoutInfo = vk::structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
		// All bindings live in set 0, the one set that record and issuePlan bind.
		layoutInfo.setLayoutCount = 1;
		layoutInfo.pSetLayouts = &out.setLayout;
		layoutInfo.pushConstantRangeCount = static_cast<std::uint32_t>(layout.pushConstants.size());
		layoutInfo.pPushConstantRanges = layout.pushConstants.data();
		ZY_VK_CHECK(vkCreatePipelineLayout(device.logicalDevice, &layoutInfo, nullptr, &out.layout));
		return out.setLayout && out.layout;
	}

	void createShaderBindingTable(vk::Pipeline& pipeline, std::uint32_t groups) {
		vk::Device& device = *pipeline.device;
		auto properties = vk::structure<VkPhysicalDeviceRayTracingPipelinePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR);
		auto query = vk::structure<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
		query.pNext = &properties;
		vkGetPhysicalDeviceProperties2(device.physicalDevice, &query);
		const std::uint32_t alignment = properties.shaderGroupHandleAlignment ? properties.shaderGroupHandleAlignment : 1;
		// Rounds up to a multiple of the alignment, which Vulkan gives as a power of two: a
		// 32-byte size with alignment 64 becomes 64, with alignment 32 it stays 32.
		const std::uint32_t alignedSize = (properties.shaderGroupHandleSize + alignment - 1) & ~(alignment - 1);
		// The table takes groups 0, 1 and 2 as ray generation, miss and hit.
		if (groups < 3) {
			ZY_LOG_ERROR("Pipeline `{}`: a ray-tracing pipeline needs ray generation, miss and hit groups, it has {}", pipeline.pipelineName, groups);
			return;
		}
		zy::stl::vector<std::uint8_t> handles(static_cast<std::size_t>(alignedSize) * groups, 0);
		auto getHandles = reinterpret_cast<PFN_vkGetRayTracingShaderGroupHandlesKHR>(
			vkGetDeviceProcAddr(device.logicalDevice, "vkGetRayTracingShaderGroupHandlesKHR"));
		if (!getHandles) return;
		ZY_VK_CHECK(getHandles(device.logicalDevice, pipeline.pipeline, 0, groups, handles.size(), handles.data()));

		// Each region of the table has to start at a multiple of shaderGroupBaseAlignment; the
		// setting holds only while these three buffers are made.
		pipeline.alignment = properties.shaderGroupBaseAlignment;
		for (std::uint32_t i = 0; i < 3; ++i)
			pipeline.initializeBuffer(handles.data() + static_cast<std::size_t>(i) * alignedSize, properties.shaderGroupHandleSize,
				VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
		pipeline.alignment = 0;
		pipeline.sbtEntries.clear();
		// Address, stride and size: a region holds one record, so stride and size are equal, as
		// Vulkan demands for ray generation.
		for (std::uint32_t i = 0; i < 3; ++i) pipeline.sbtEntries.push_back({pipeline.buffers[i].getAddress(), alignedSize, alignedSize});
		// The fourth region is for callable shaders; it stays empty, but tracing still takes four.
		pipeline.sbtEntries.push_back({0, 0, 0});
	}
}

// Sorts a material's mixed stages by bind point, so recording a graphics draw passes over compute
// and ray-tracing shaders of the same pipeline name.
bool ext::vulkan::pipeline::takesPart(VkShaderStageFlags stage, VkPipelineBindPoint bindPoint) {
	if (stage == VK_SHADER_STAGE_COMPUTE_BIT) return bindPoint == VK_PIPELINE_BIND_POINT_COMPUTE;
	if (isRayTracingStage(stage)) return bindPoint == VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
	return bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS;
}

// Decided by the name of the shader's push-constant block: one called PushConstant receives the
// pass and draw numbers, and any other block is pushed with its own contents.
bool ext::vulkan::pipeline::pushesIndices(const Shader& shader) {
	static const std::string indicesBlock = "PushConstant";
	return shader.metadata.definitions.pushConstants.count(indicesBlock) > 0;
}

// Puts the pass at byte 0 and the draw at byte 4, 8 bytes in all, so the shader's block has to
// begin with two 32-bit unsigned integers.
void ext::vulkan::pipeline::pushIndices(VkCommandBuffer commandBuffer, VkPipelineLayout layout, VkShaderStageFlagBits stage, std::size_t pass,
	std::size_t draw) {
	const std::uint32_t indices[2] = {static_cast<std::uint32_t>(pass), static_cast<std::uint32_t>(draw)};
	vkCmdPushConstants(commandBuffer, layout, stage, 0, sizeof(indices), indices);
}

void ext::vulkan::pipeline::pushBlock(VkCommandBuffer commandBuffer, VkPipelineLayout layout, const Shader& shader, std::uint32_t maxPush) {
	// Pushes nothing for a shader without a block or whose first block is not initialized.
	if (shader.pushConstants.empty() || !shader.pushConstants.front().initialized()) return;
	const auto& block = shader.pushConstants.front();
	// A 192-byte block on a device with room for 128 is cut to its first 128 bytes, since Vulkan
	// forbids writing past the limit.
	const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(block.size(), maxPush));
	vkCmdPushConstants(commandBuffer, layout, shader.descriptor.stage, 0, size, static_cast<const void*>(block));
}

// The pointers lead into the list handed in and hold only until it grows, shrinks or is cleared.
zy::stl::vector<ext::vulkan::Shader*> ext::vulkan::Pipeline::getShaders(zy::stl::vector<Shader>& shaders) const {
	zy::stl::vector<Shader*> selected;
	pipeline::forEachShader(shaders, pipelineName, [&](Shader& shader) { selected.push_back(&shader); });
	return selected;
}

zy::stl::vector<const ext::vulkan::Shader*> ext::vulkan::Pipeline::getShaders(const zy::stl::vector<Shader>& shaders) const {
	zy::stl::vector<const Shader*> selected;
	pipeline::forEachShader(shaders, pipelineName, [&](const Shader& shader) { selected.push_back(&shader); });
	return selected;
}

void ext::vulkan::Pipeline::initialize(const Graphic& graphic) { initialize(graphic, graphic.descriptor); }

// Nothing held from an earlier build is released here, so a built pipeline has to go through
// destroy first. Where building stops early, the pipeline handle stays null and issuePlan skips
// the graphic.
void ext::vulkan::Pipeline::initialize(const Graphic& graphic, const GraphicDescriptor& descriptor) {
	device = graphic.device ? graphic.device : &ext::vulkan::device;
	this->descriptor = descriptor;
	pipelineName = descriptor.pipeline;
	// A new set and layout: nothing written before applies.
	writes.sources = {};

	const auto shaders = getShaders(graphic.material.shaders);
	if (shaders.empty()) {
		ZY_LOG_ERROR("Pipeline `{}`: the graphic has no shader for it; the pipeline is not built", pipelineName);
		return;
	}
	for (const auto* shader : shaders)
		if (!shader->valid()) {
			unbuilt(pipelineName, shader->filename);
			return;
		}
	const auto layout = pipeline::layoutOf(shaders, device->properties.limits, pipelineName);
	if (!layout.valid) return;

	bool rayTracing = false, compute = false;
	for (const auto* shader : shaders) {
		rayTracing = rayTracing || isRayTracingStage(shader->descriptor.stage);
		compute = compute || shader->descriptor.stage == VK_SHADER_STAGE_COMPUTE_BIT;
	}
	// Tells issuePlan that record does all the work and that no draw follows.
	dispatches = rayTracing || compute;

	if (rayTracing) {
		// Ray-tracing pipelines carry a binding table of their own: never shared.
		SharedPipeline own;
		if (!createLayouts(*device, layout, own)) return;
		pipelineLayout = own.layout;
		descriptorSetLayout = own.setLayout;
		if (!createSet(layout)) return;
		createRayTracing(shaders);
		return;
	}

	pipelineShare::Key make;
	addShadersAndLayout(make, shaders, layout);
	GraphicsMake graphics;
	// A compute key needs no more than shaders and layout; a graphics one also takes the render
	// mode's target and the fixed state, and without a render mode nothing is built.
	if (compute) make.add('C');
	else {
		if (!describeGraphics(graphics, *this, descriptor)) return;
		addGraphicsMake(make, graphics);
	}

	SharedPipeline taken;
	// A pipeline already made from the same bytes is taken with its layouts, and the build below
	// is skipped.
	if (!pipelineShare::acquire(device->pipelines, make.bytes, taken)) {
		SharedPipeline built;
		if (createLayouts(*device, layout, built)) {
			if (compute) {
				// A compute pipeline has exactly one stage, so the first shader is used and the
				// loop ends.
				for (const auto* shader : shaders) {
					auto info = structure<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
					info.stage = shader->descriptor;
					info.layout = built.layout;
					ZY_VK_CHECK(vkCreateComputePipelines(device->logicalDevice, device->pipelineCache, 1, &info, nullptr, &built.pipeline));
					break;
				}
			} else {
				built.pipeline = createGraphicsPipeline(*device, graphics, built.layout, shaders);
			}
		}
		if (!built.pipeline) {
			const VkDevice logical = device->logicalDevice;
			// createLayouts may have made one object or both before the failure; each that exists
			// is destroyed here, as it was never offered to the share.
			if (built.layout) vkDestroyPipelineLayout(logical, built.layout, nullptr);
			if (built.setLayout) vkDestroyDescriptorSetLayout(logical, built.setLayout, nullptr);
			return;
		}
		// What the share hands back is used from here on, not the local copy, and the shared flag
		// makes destroy release it there.
		taken = pipelineShare::offer(device->pipelines, *device, make.bytes, built);
	}
	pipeline = taken.pipeline;
	pipelineLayout = taken.layout;
	descriptorSetLayout = taken.setLayout;
	shared = true;
	// Pipeline and layouts are shared, the descriptor set is not: two graphics with the same
	// pipeline still bind their own resources.
	createSet(layout);
}

bool ext::vulkan::Pipeline::createSet(const pipeline::Layout& layout) {
	const VkDevice logical = device->logicalDevice;
	auto poolInfo = structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
	// The pool holds just this one set, so destroying the pool is enough to free the set.
	poolInfo.maxSets = 1;
	poolInfo.poolSizeCount = static_cast<std::uint32_t>(layout.poolSizes.size());
	poolInfo.pPoolSizes = layout.poolSizes.data();
	ZY_VK_CHECK(vkCreateDescriptorPool(logical, &poolInfo, nullptr, &descriptorPool));

	auto allocation = structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
	allocation.descriptorPool = descriptorPool;
	allocation.descriptorSetCount = 1;
	allocation.pSetLayouts = &descriptorSetLayout;
	ZY_VK_CHECK(vkAllocateDescriptorSets(logical, &allocation, &descriptorSet));
	return descriptorSet != VK_NULL_HANDLE;
}

void ext::vulkan::Pipeline::createRayTracing(const zy::stl::vector<const Shader*>& shaders) {
	const VkDevice logical = device->logicalDevice;
	zy::stl::vector<VkPipelineShaderStageCreateInfo> rayStages;
	zy::stl::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
	for (const auto* shader : shaders) {
		if (!isRayTracingStage(shader->descriptor.stage)) continue;
		// The stage's number is the count so far, taken before the stage is added: the first gets
		// 0, the second 1. Groups follow the order of the shader list, so the shaders must come as
		// ray generation, miss and hit for the binding table to fit.
		groups.push_back(shaderGroup(shader->descriptor.stage, static_cast<std::uint32_t>(rayStages.size())));
		rayStages.push_back(shader->descriptor);
	}
	auto create = reinterpret_cast<PFN_vkCreateRayTracingPipelinesKHR>(vkGetDeviceProcAddr(logical, "vkCreateRayTracingPipelinesKHR"));
	if (!create) {
		ZY_LOG_ERROR("Pipeline `{}`: the device has no ray-tracing pipelines", pipelineName);
		return;
	}
	auto info = structure<VkRayTracingPipelineCreateInfoKHR>(VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR);
	info.stageCount = static_cast<std::uint32_t>(rayStages.size());
	info.pStages = rayStages.data();
	info.groupCount = static_cast<std::uint32_t>(groups.size());
	info.pGroups = groups.data();
	// With a depth of 1 only ray generation may trace; a hit shader that traced again would break
	// the limit.
	info.maxPipelineRayRecursionDepth = 1;
	info.layout = pipelineLayout;
	ZY_VK_CHECK(create(logical, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline));
	createShaderBindingTable(*this, static_cast<std::uint32_t>(groups.size()));
}

// Records with the descriptor kept by initialize; the other overload takes a changed one, for
// example with another size.
void ext::vulkan::Pipeline::record(const Graphic& graphic, VkCommandBuffer commandBuffer, std::size_t pass, std::size_t draw) const {
	record(graphic, descriptor, commandBuffer, pass, draw);
}

void ext::vulkan::Pipeline::record(const Graphic& graphic, const GraphicDescriptor& descriptor, VkCommandBuffer commandBuffer, std::size_t pass,
	std::size_t draw) const {
	bool any = false;
	const std::uint32_t maxPush = device ? device->properties.limits.maxPushConstantsSize : 128;
	pipeline::forEachShader(graphic.material.shaders, pipelineName, [&](const Shader& shader) {
		if (!pipeline::takesPart(shader.descriptor.stage, descriptor.bindPoint)) return;
		any = true;
		if (pipeline::pushesIndices(shader)) pipeline::pushIndices(commandBuffer, pipelineLayout, shader.descriptor.stage, pass, draw);
		else pipeline::pushBlock(commandBuffer, pipelineLayout, shader, maxPush);
	});
	if (!any) return;
	vkCmdBindDescriptorSets(commandBuffer, descriptor.bindPoint, pipelineLayout, 0, 1, &descriptorSet, 0, nullptr);
	vkCmdBindPipeline(commandBuffer, descriptor.bindPoint, pipeline);

	// A width or height of 0 means the global setting, and 0 views means a depth of one.
	const auto width = static_cast<float>(descriptor.width ? descriptor.width : settings::width);
	const auto height = static_cast<float>(descriptor.height ? descriptor.height : settings::height);
	const auto depth = static_cast<float>(descriptor.views ? descriptor.views : 1);
	if (descriptor.bindPoint == VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR) {
		// A table that was not completed has fewer than four regions, and tracing would read past
		// its end.
		if (sbtEntries.size() < 4 || !device) return;
		auto trace = reinterpret_cast<PFN_vkCmdTraceRaysKHR>(vkGetDeviceProcAddr(device->logicalDevice, "vkCmdTraceRaysKHR"));
		if (trace)
			trace(commandBuffer, &sbtEntries[0], &sbtEntries[1], &sbtEntries[2], &sbtEntries[3], static_cast<std::uint32_t>(width),
				static_cast<std::uint32_t>(height), 1);
		return;
	}
	if (descriptor.bindPoint != VK_PIPELINE_BIND_POINT_COMPUTE) return;
	pipeline::forEachShader(graphic.material.shaders, pipelineName, [&](const Shader& shader) {
		if (shader.descriptor.stage != VK_SHADER_STAGE_COMPUTE_BIT) return;
		const auto& size = shader.metadata.workgroup;
		// Rounds up so that the edge is covered: 1080 rows in groups of 16 are 67.5, so 68 groups
		// are dispatched and reach 8 rows beyond the edge. A local size of 0 counts as 1.
		const auto groups = [](float extent, std::uint32_t local) { return static_cast<std::uint32_t>(std::ceil(extent / static_cast<float>(local ? local : 1))); };
		vkCmdDispatch(commandBuffer, groups(width, size[0]), groups(height, size[1]), groups(depth, size[2]));
	});
}

void ext::vulkan::Pipeline::destroy() {
	// An aliased pipeline only borrows its handles and must leave them to their owner.
	if (aliased) return;
	if (device && device->logicalDevice) {
		const VkDevice logical = device->logicalDevice;
		// The descriptor pool is this pipeline's own even when the pipeline is shared.
		if (descriptorPool) vkDestroyDescriptorPool(logical, descriptorPool, nullptr);
		if (shared) {
			// Layout and set layout belong to the shared entry, so only the pipeline handle is
			// given back and neither is destroyed here.
			pipelineShare::release(device->pipelines, *device, pipeline);
		} else {
			if (pipelineLayout) vkDestroyPipelineLayout(logical, pipelineLayout, nullptr);
			if (pipeline) vkDestroyPipeline(logical, pipeline, nullptr);
			if (descriptorSetLayout) vkDestroyDescriptorSetLayout(logical, descriptorSetLayout, nullptr);
		}
	}
	// Clearing the handles lets destroy run twice and lets initialize start afresh.
	shared = false;
	descriptorPool = VK_NULL_HANDLE;
	descriptorSet = VK_NULL_HANDLE;
	writes.sources = {};
	pipelineLayout = VK_NULL_HANDLE;
	pipeline = VK_NULL_HANDLE;
	descriptorSetLayout = VK_NULL_HANDLE;
	Buffers::destroy(settings::defaultDeferBufferDestroy);
	sbtEntries.clear();
	updated = false;
	dispatches = false;
}
