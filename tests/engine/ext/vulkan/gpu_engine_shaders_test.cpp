// The engine's own shaders on lavapipe: loaded through the shader records from a data root, sized
// down the way a small scene configures them, and built into compute pipelines with the validation
// layer watching. The ray-tracing variants need what lavapipe lacks and are only compiled.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zy/engine/graph/material.h>
#include <zy/engine/graph/primitive.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/gpu.h"
#include "support/scene_block.h"

using ext::vulkan::Shader;
using ext::vulkan::structure;

namespace {
	// Both tests follow the same order: load, then the specialization constants and descriptor
	// counts, then build. The counts must be set before build, which hands the shader's bindings
	// to the set layout as they stand at that moment.
	class GpuEngineShaders : public test::GpuFixture {
	protected:
		// Copies one compiled engine shader into the test's data root and loads it from there.
		Shader load(const std::string& name, VkShaderStageFlagBits stage) {
			const auto path = root.file("shaders/" + name);
			// Names such as display/bloom/comp.spv carry subdirectories, and copy_file does not
			// create missing parents, so they are made first.
			std::filesystem::create_directories(std::filesystem::path(path).parent_path());
			std::filesystem::copy_file(std::string(ZY_TEST_SOURCE_DIR) + "/data/shaders/" + name, path,
				std::filesystem::copy_options::overwrite_existing);
			Shader shader;
			shader.metadata.autoInitializeUniformBuffers = false;
			shader.initialize(device, path, stage);
			return shader;
		}

		// A compute pipeline made from the shader's reflected bindings and push-constant blocks, as
		// a pipeline of the renderer would make it.
		struct ComputePipeline {
			VkDevice device = VK_NULL_HANDLE;
			VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
			VkPipelineLayout layout = VK_NULL_HANDLE;
			VkPipeline pipeline = VK_NULL_HANDLE;
			bool built() const { return pipeline != VK_NULL_HANDLE; }
			// Destroys in the reverse order of creation and skips null handles, so a build that
			// stopped halfway still releases what it had made. A copy would destroy the same
			// handles a second time, so build fills an object the caller owns.
			~ComputePipeline() {
				if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
				if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
				if (setLayout) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
			}
		};
		// Returns nothing: the first failed step leaves the later handles null, and the caller
		// asks built(), which looks at the last one made. Pass a fresh object, since handles
		// already in out would be overwritten without being destroyed.
		void build(const Shader& shader, ComputePipeline& out) {
			out.device = device.logicalDevice;
			auto layoutInfo = structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
			layoutInfo.bindingCount = static_cast<std::uint32_t>(shader.descriptorSetLayoutBindings.size());
			layoutInfo.pBindings = shader.descriptorSetLayoutBindings.data();
			if (vkCreateDescriptorSetLayout(device.logicalDevice, &layoutInfo, nullptr, &out.setLayout) != VK_SUCCESS) return;

			std::vector<VkPushConstantRange> ranges;
			// Each block gets a range from offset 0 for the compute stage. Vulkan lets a stage
			// appear in only one range of a layout, so this fits shaders with at most one
			// push-constant block; with none, the range count is 0.
			for (const auto& block : shader.pushConstants)
				ranges.push_back({VK_SHADER_STAGE_COMPUTE_BIT, 0, static_cast<std::uint32_t>(block.size())});
			auto pipelineLayoutInfo = structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
			pipelineLayoutInfo.setLayoutCount = 1;
			pipelineLayoutInfo.pSetLayouts = &out.setLayout;
			pipelineLayoutInfo.pushConstantRangeCount = static_cast<std::uint32_t>(ranges.size());
			pipelineLayoutInfo.pPushConstantRanges = ranges.data();
			if (vkCreatePipelineLayout(device.logicalDevice, &pipelineLayoutInfo, nullptr, &out.layout) != VK_SUCCESS) return;

			auto info = structure<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
			info.stage = shader.descriptor;
			info.layout = out.layout;
			if (vkCreateComputePipelines(device.logicalDevice, VK_NULL_HANDLE, 1, &info, nullptr, &out.pipeline) != VK_SUCCESS)
				out.pipeline = VK_NULL_HANDLE;
		}
	};
}

TEST_F(GpuEngineShaders, ComputePassesBuildWithinLavapipesLimits) {
	// Small arrays, as tests and small scenes configure them: lavapipe allows 128 resources a stage.
	const std::unordered_map<std::string, std::uint32_t> constants{{"TEXTURES", 8}, {"CUBEMAPS", 2}, {"CASCADES", 1}};
	// The sizes must agree with the constants above: 8 textures in both, 2 cubemaps in both. With
	// the ten voxel arrays at 1 each, the entries named here add at most 8 + 2 + 10 = 20
	// descriptors to a shader.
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
		// Counts descriptors, not bindings: an array of 8 samplers uses up 8 of the stage's
		// resources. The sum is taken after setDescriptorCounts, so it measures the layout that
		// build then creates.
		std::uint32_t resources = 0;
		for (const auto& binding : shader.descriptorSetLayoutBindings) resources += binding.descriptorCount;
		EXPECT_LE(resources, device.properties.limits.maxPerStageResources);
		ComputePipeline pipeline;
		build(shader, pipeline);
		EXPECT_TRUE(pipeline.built());
		// The pipeline is still alive here and goes at the end of the iteration. That order is
		// allowed, because Vulkan needs the shader module only while the pipeline is being
		// created.
		shader.destroy();
	}
	// Graphics stages cannot go into a compute pipeline, so these are only loaded and checked.
	// EXPECT rather than ASSERT lets the later ones run after a failure.
	for (const auto& [name, stage] : {std::pair{"display/renderTarget/vert.spv", VK_SHADER_STAGE_VERTEX_BIT},
			 {"display/renderTarget/frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT},
			 {"display/renderTarget/postProcess.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT}}) {
		SCOPED_TRACE(name);
		auto shader = load(name, stage);
		EXPECT_TRUE(shader.valid());
		shader.destroy();
	}
	// The textures' samplers live in the shared cache until the device goes.
	ext::vulkan::Sampler::clearCache();
}

// Runs the lighting shader once over a hand-made 4 x 4 picture of ids and depths, copies the
// colour image into host memory and compares single pixels. Both variants must give the same
// colours, and each iteration makes its own resources and descriptor set.
TEST_F(GpuEngineShaders, LightingGivesEachInstanceItsMaterialsColour) {
	constexpr std::uint32_t size = 4;
	// Instance 0 on the left half, instance 1 on the right, nothing drawn in the top-left pixel.
	std::vector<std::uint32_t> ids(size * size * 2, 0);
	// Each pixel has two values; the first is the instance index plus 1, so that 0 can mean
	// nothing drawn, and the second stays 0. Pixel (1, 1) is at 2 * (1 * 4 + 1) = 10 and gets 1,
	// instance 0; pixel (2, 0) is at 4 and gets 2, instance 1.
	for (std::uint32_t y = 0; y < size; ++y)
		for (std::uint32_t x = 0; x < size; ++x)
			if (x || y) ids[2 * (y * size + x)] = x < size / 2 ? 1 : 2;
	// The empty pixel has the same depth as the others, so only its id sets it apart.
	std::vector<float> depths(size * size, 0.5f);

	std::vector<pod::Instance> instances(2);
	instances[0].materialID = 0;
	instances[1].materialID = 1;
	instances[1].color = {0.5f, 1, 1, 1};
	// Steps of 5 through the 16 elements reach 0, 5, 10 and 15, the diagonal, in both the current
	// and the previous matrix.
	for (auto& instance : instances)
		for (unsigned char i = 0; i < 16; i += 5) instance.model[i] = instance.previous[i] = 1.0f;
	std::vector<pod::Material> materials(2);
	materials[0].base = {1, 0, 0, 1};
	materials[1].base = {0, 0.5f, 1, 1};
	materials[1].emissive = {0, 0, 0.25f, 0};
	const pod::Light light{};

	const std::unordered_map<std::string, std::uint32_t> constants{{"TEXTURES", 1}, {"CUBEMAPS", 1}, {"CASCADES", 1}};
	for (const auto* variant : {"comp.spv", "vxgi.comp.spv"}) {
		SCOPED_TRACE(variant);
		auto shader = load(std::string("display/deferred/comp/") + variant, VK_SHADER_STAGE_COMPUTE_BIT);
		ASSERT_TRUE(shader.valid());
		shader.setSpecializationConstants(constants);
		// Each array is cut to one descriptor, which the write helper below depends on: it fills a
		// single descriptor per binding.
		shader.setDescriptorCounts({{"samplerTextures", 1}, {"samplerCubemaps", 1}, {"voxelDrawId", 1}, {"voxelInstanceId", 1},
			{"voxelNormalX", 1}, {"voxelNormalY", 1}, {"voxelRadianceR", 1}, {"voxelRadianceG", 1}, {"voxelRadianceB", 1},
			{"voxelRadianceA", 1}, {"voxelCount", 1}, {"voxelOutput", 1}});
		ComputePipeline pipeline;
		build(shader, pipeline);
		ASSERT_TRUE(pipeline.built());

		ext::vulkan::Texture2D id, depth, color, bright, motion;
		ext::vulkan::Texture3D volume, counters;
		ext::vulkan::TextureCube cube;
		ASSERT_TRUE(id.fromBuffers(ids.data(), ids.size() * 4, VK_FORMAT_R32G32_UINT, size, size, 1, 1, device));
		ASSERT_TRUE(depth.fromBuffers(depths.data(), depths.size() * 4, VK_FORMAT_R32_SFLOAT, size, size, 1, 1, device));
		// The shader writes these as storage images, and the colour is then the source of a copy.
		// Its float format matters: the expected blue of 1.25 would be clamped to 1 in a
		// normalised one.
		const auto storage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
		ASSERT_TRUE(color.fromBuffers(nullptr, 0, VK_FORMAT_R32G32B32A32_SFLOAT, size, size, 1, 1, device, storage, VK_IMAGE_LAYOUT_GENERAL));
		ASSERT_TRUE(bright.fromBuffers(nullptr, 0, VK_FORMAT_R32G32B32A32_SFLOAT, size, size, 1, 1, device, storage, VK_IMAGE_LAYOUT_GENERAL));
		ASSERT_TRUE(motion.fromBuffers(nullptr, 0, VK_FORMAT_R16G16_SFLOAT, size, size, 1, 1, device, storage, VK_IMAGE_LAYOUT_GENERAL));
		const std::uint32_t black = 0;
		ASSERT_TRUE(volume.fromBuffers(&black, 4, VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 1, device));
		ASSERT_TRUE(counters.fromBuffers(&black, 4, VK_FORMAT_R32_UINT, 1, 1, 1, 1, device));
		const std::uint32_t faces[6] = {};
		ASSERT_TRUE(cube.fromBuffers(faces, sizeof(faces), VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, 6, device));

		const auto hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
		const auto block = test::sceneBlock(1.0f, 1.0f);
		auto ubo = device.createBuffer(block.data(), block.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, hostVisible);
		auto instanceBuffer = device.createBuffer(instances.data(), instances.size() * sizeof(pod::Instance), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, hostVisible);
		auto materialBuffer = device.createBuffer(materials.data(), materials.size() * sizeof(pod::Material), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, hostVisible);
		auto lightBuffer = device.createBuffer(&light, sizeof(light), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, hostVisible);
		auto readBack = device.createBuffer(nullptr, size * size * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT, hostVisible);

		std::vector<VkDescriptorPoolSize> poolSizes;
		// One pool entry per binding, even where types repeat: Vulkan adds up entries of the same
		// type, so the pool holds just what one set of this layout needs.
		for (const auto& binding : shader.descriptorSetLayoutBindings) poolSizes.push_back({binding.descriptorType, binding.descriptorCount});
		auto poolInfo = structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
		poolInfo.maxSets = 1;
		poolInfo.poolSizeCount = static_cast<std::uint32_t>(poolSizes.size());
		poolInfo.pPoolSizes = poolSizes.data();
		VkDescriptorPool pool = VK_NULL_HANDLE;
		ASSERT_EQ(vkCreateDescriptorPool(device.logicalDevice, &poolInfo, nullptr, &pool), VK_SUCCESS);
		auto allocateInfo = structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
		allocateInfo.descriptorPool = pool;
		allocateInfo.descriptorSetCount = 1;
		allocateInfo.pSetLayouts = &pipeline.setLayout;
		VkDescriptorSet set = VK_NULL_HANDLE;
		ASSERT_EQ(vkAllocateDescriptorSets(device.logicalDevice, &allocateInfo, &set), VK_SUCCESS);

		// What the renderer binds, binding by binding; every binding is written, as the renderer's
		// padding with empty textures does (lavapipe reads every sampler of a bound set).
		const auto imageInfo = [](const ext::vulkan::Texture& texture, VkImageLayout layout) {
			// Changes a copy, so the texture's own record stays as it is while the set names the
			// layout the image is in when the shader runs: general for storage images, read-only
			// for sampled ones.
			auto info = texture.descriptor;
			info.imageLayout = layout;
			return info;
		};
		const VkDescriptorImageInfo images[] = {imageInfo(id, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
			imageInfo(depth, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), imageInfo(color, VK_IMAGE_LAYOUT_GENERAL),
			imageInfo(bright, VK_IMAGE_LAYOUT_GENERAL), imageInfo(motion, VK_IMAGE_LAYOUT_GENERAL),
			imageInfo(volume, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL), imageInfo(cube, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
			imageInfo(counters, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)};
		const VkDescriptorBufferInfo buffers[] = {ubo.descriptor, lightBuffer.descriptor, instanceBuffer.descriptor,
			lightBuffer.descriptor, materialBuffer.descriptor, lightBuffer.descriptor, lightBuffer.descriptor};
		// The entries keep pointers into images and buffers, so both arrays must stay alive until
		// vkUpdateDescriptorSets has read them.
		std::vector<VkWriteDescriptorSet> writes;
		const auto write = [&](std::uint32_t binding, VkDescriptorType type, const VkDescriptorImageInfo* image, const VkDescriptorBufferInfo* buffer) {
			auto entry = structure<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			entry.dstSet = set;
			entry.dstBinding = binding;
			entry.descriptorCount = 1;
			entry.descriptorType = type;
			entry.pImageInfo = image;
			entry.pBufferInfo = buffer;
			writes.push_back(entry);
		};
		write(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &buffers[0]);
		write(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[0], nullptr);
		write(2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[1], nullptr);
		for (std::uint32_t i = 0; i < 3; ++i) write(3 + i, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &images[2 + i], nullptr);
		// Bindings 9 to 14 take buffers[1] to buffers[6]: instances at 10, materials at 12, and
		// the one light buffer at 9, 11, 13 and 14.
		for (std::uint32_t i = 0; i < 6; ++i) write(9 + i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &buffers[1 + i]);
		write(6, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[1], nullptr); // the scene's 2-D textures
		write(7, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[6], nullptr);
		write(8, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[5], nullptr);
		// Bindings 15 to 24 are written for this variant alone, since writing a binding that a
		// layout lacks is invalid. Nine take the integer volume and the last the normalised one,
		// because a format's numeric type has to match the type the shader samples.
		if (std::string(variant) == "vxgi.comp.spv") {
			for (std::uint32_t binding = 15; binding < 24; ++binding) write(binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[7], nullptr);
			write(24, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &images[5], nullptr);
		}
		vkUpdateDescriptorSets(device.logicalDevice, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

		auto commandBuffer = device.fetchCommandBuffer(ext::vulkan::COMPUTE, true);
		vkCmdBindPipeline(commandBuffer.handle, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.pipeline);
		vkCmdBindDescriptorSets(commandBuffer.handle, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout, 0, 1, &set, 0, nullptr);
		// A single workgroup has to cover all 16 pixels, so a larger size may need more groups
		// here.
		vkCmdDispatch(commandBuffer.handle, 1, 1, 1);
		// The copy must wait for the shader's writes, not only for the layout change.
		ext::vulkan::texture::recordBarrier(commandBuffer.handle, color.image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_GENERAL,
			VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
			VK_PIPELINE_STAGE_TRANSFER_BIT);
		// Row length and image height stay 0, which means tightly packed: the image fills 4 * 4 *
		// 16 = 256 bytes with no gaps, and the pixel lookup below counts on that.
		VkBufferImageCopy region{};
		region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
		region.imageExtent = {size, size, 1};
		vkCmdCopyImageToBuffer(commandBuffer.handle, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1, &region);
		device.flushCommandBuffer(commandBuffer);

		std::vector<float> pixels(size * size * 4);
		std::memcpy(pixels.data(), readBack.map(), pixels.size() * 4);
		readBack.unmap();
		const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
			const float* p = &pixels[4 * (y * size + x)];
			return std::array<float, 4>{p[0], p[1], p[2], p[3]};
		};
		// Colour = instance colour x material base x ambient light, plus the material's emission.
		EXPECT_EQ(pixel(0, 0), (std::array<float, 4>{0, 0, 0, 0}));
		EXPECT_EQ(pixel(1, 1), (std::array<float, 4>{1, 0, 0, 1}));
		EXPECT_EQ(pixel(0, 3), (std::array<float, 4>{1, 0, 0, 1}));
		// Instance 1 has (0.5, 1, 1) x (0, 0.5, 1) = (0, 0.5, 1), and the emission lifts blue to
		// 1.25. These values are exact in binary floating point, so plain equality works.
		EXPECT_EQ(pixel(2, 0), (std::array<float, 4>{0, 0.5f, 1.25f, 1}));
		EXPECT_EQ(pixel(3, 3), (std::array<float, 4>{0, 0.5f, 1.25f, 1}));

		vkDestroyDescriptorPool(device.logicalDevice, pool, nullptr);
		for (auto* buffer : {&ubo, &instanceBuffer, &materialBuffer, &lightBuffer, &readBack}) buffer->destroy(false);
		for (auto* texture : {&id, &depth, &color, &bright, &motion}) texture->destroy();
		volume.destroy();
		counters.destroy();
		cube.destroy();
		shader.destroy();
	}
	// The textures' samplers live in the shared cache until the device goes.
	ext::vulkan::Sampler::clearCache();
}
