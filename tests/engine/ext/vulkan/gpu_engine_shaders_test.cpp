// The engine's own shaders on lavapipe: loaded through the shader records from a data root, sized
// down the way a small scene configures them, and built into compute pipelines with the validation
// layer watching. The ray-tracing variants need what lavapipe lacks and are only compiled.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/gpu.h"

using ext::vulkan::Shader;
using ext::vulkan::structure;

namespace {
	class GpuEngineShaders : public test::GpuFixture {
	protected:
		// Copies one compiled engine shader into the test's data root and loads it from there.
		Shader load(const std::string& name, VkShaderStageFlagBits stage) {
			const auto path = root.file("shaders/" + name);
			std::filesystem::create_directories(std::filesystem::path(path).parent_path());
			std::filesystem::copy_file(std::string(ZY_TEST_SOURCE_DIR) + "/data/shaders/" + name, path,
				std::filesystem::copy_options::overwrite_existing);
			Shader shader;
			shader.metadata.autoInitializeUniformBuffers = false;
			shader.initialize(device, path, stage);
			return shader;
		}

		// Builds a compute pipeline from the shader's reflected bindings and push-constant blocks,
		// as a pipeline of the renderer would; false when any step fails.
		bool buildsComputePipeline(const Shader& shader) {
			auto layoutInfo = structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
			layoutInfo.bindingCount = static_cast<std::uint32_t>(shader.descriptorSetLayoutBindings.size());
			layoutInfo.pBindings = shader.descriptorSetLayoutBindings.data();
			VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
			if (vkCreateDescriptorSetLayout(device.logicalDevice, &layoutInfo, nullptr, &setLayout) != VK_SUCCESS) return false;

			std::vector<VkPushConstantRange> ranges;
			for (const auto& block : shader.pushConstants)
				ranges.push_back({VK_SHADER_STAGE_COMPUTE_BIT, 0, static_cast<std::uint32_t>(block.size())});
			auto pipelineLayoutInfo = structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
			pipelineLayoutInfo.setLayoutCount = 1;
			pipelineLayoutInfo.pSetLayouts = &setLayout;
			pipelineLayoutInfo.pushConstantRangeCount = static_cast<std::uint32_t>(ranges.size());
			pipelineLayoutInfo.pPushConstantRanges = ranges.data();
			VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
			VkResult result = vkCreatePipelineLayout(device.logicalDevice, &pipelineLayoutInfo, nullptr, &pipelineLayout);

			VkPipeline pipeline = VK_NULL_HANDLE;
			if (result == VK_SUCCESS) {
				auto info = structure<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
				info.stage = shader.descriptor;
				info.layout = pipelineLayout;
				result = vkCreateComputePipelines(device.logicalDevice, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
			}
			if (pipeline) vkDestroyPipeline(device.logicalDevice, pipeline, nullptr);
			if (pipelineLayout) vkDestroyPipelineLayout(device.logicalDevice, pipelineLayout, nullptr);
			vkDestroyDescriptorSetLayout(device.logicalDevice, setLayout, nullptr);
			return result == VK_SUCCESS;
		}
	};
}

TEST_F(GpuEngineShaders, ComputePassesBuildWithinLavapipesLimits) {
	// Small arrays, as tests and small scenes configure them: lavapipe allows 128 resources a stage.
	const std::unordered_map<std::string, std::uint32_t> constants{{"TEXTURES", 8}, {"CUBEMAPS", 2}, {"CASCADES", 1}};
	const std::unordered_map<std::string, std::uint32_t> counts{{"samplerTextures", 8}, {"samplerCubemaps", 2},
		{"voxelDrawId", 1}, {"voxelInstanceId", 1}, {"voxelNormalX", 1}, {"voxelNormalY", 1}, {"voxelRadianceR", 1},
		{"voxelRadianceG", 1}, {"voxelRadianceB", 1}, {"voxelRadianceA", 1}, {"voxelCount", 1}, {"voxelOutput", 1}};

	for (const auto* name : {"display/deferred/comp/comp.spv", "display/deferred/comp/msaa.comp.spv",
			 "display/deferred/comp/vxgi.comp.spv", "display/deferred/comp/vxgi.msaa.comp.spv", "display/bloom/comp.spv"}) {
		SCOPED_TRACE(name);
		auto shader = load(name, VK_SHADER_STAGE_COMPUTE_BIT);
		ASSERT_TRUE(shader.valid());
		shader.setSpecializationConstants(constants);
		shader.setDescriptorCounts(counts);
		std::uint32_t resources = 0;
		for (const auto& binding : shader.descriptorSetLayoutBindings) resources += binding.descriptorCount;
		EXPECT_LE(resources, device.properties.limits.maxPerStageResources);
		EXPECT_TRUE(buildsComputePipeline(shader));
		shader.destroy();
	}
	for (const auto& [name, stage] : {std::pair{"display/renderTarget/vert.spv", VK_SHADER_STAGE_VERTEX_BIT},
			 {"display/renderTarget/frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT},
			 {"display/renderTarget/postProcess.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT}}) {
		SCOPED_TRACE(name);
		auto shader = load(name, stage);
		EXPECT_TRUE(shader.valid());
		shader.destroy();
	}
}
