// The engine's own shaders, as the build compiles them into the sample data root, against what the
// renderer hands them. Descriptors are filled by kind in ascending binding order, so the order of a
// shader's bindings of one kind must be the order in which the renderer lists those resources
// (attachment aliases, then its own and the material's textures; storage buffers in the scene
// storage's order). Byte layouts of the blocks are checked against the engine's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <spirv_cross.hpp>

#include <zy/engine/graph/material.h>
#include <zy/engine/graph/primitive.h>
#include <zy/ext/vulkan/reflection.h>

namespace {
	constexpr std::uint32_t viewType2D = VK_IMAGE_VIEW_TYPE_2D;
	constexpr std::uint32_t viewTypeCube = VK_IMAGE_VIEW_TYPE_CUBE;
	constexpr std::uint32_t viewType3D = VK_IMAGE_VIEW_TYPE_3D;

	// One compiled shader of the data root, reflected by the engine and opened for layout checks.
	struct EngineShader {
		std::string name;
		ext::vulkan::reflection::Result reflected;
		std::shared_ptr<spirv_cross::Compiler> compiler;

		static EngineShader load(const std::string& name, VkShaderStageFlagBits stage) {
			EngineShader shader;
			shader.name = name;
			std::ifstream in(std::string(ZY_TEST_SOURCE_DIR) + "/data/shaders/" + name, std::ios::binary);
			std::string bytes(std::istreambuf_iterator<char>(in), {});
			EXPECT_FALSE(bytes.empty()) << name << " was not compiled into the data root";
			auto result = ext::vulkan::reflection::reflect(bytes.data(), bytes.size(), stage, {65536, 16, 128}, name);
			EXPECT_TRUE(result.has_value()) << name;
			if (!result) return shader;
			shader.reflected = std::move(*result);
			std::vector<std::uint32_t> words(bytes.size() / 4);
			std::memcpy(words.data(), bytes.data(), words.size() * 4);
			shader.compiler = std::make_shared<spirv_cross::Compiler>(std::move(words));
			return shader;
		}

		// The bindings of one descriptor type, in ascending binding order.
		std::vector<VkDescriptorSetLayoutBinding> bindingsOf(VkDescriptorType type) const {
			std::vector<VkDescriptorSetLayoutBinding> out;
			for (const auto& binding : reflected.bindings)
				if (binding.descriptorType == type) out.push_back(binding);
			return out;
		}

		// The image bindings (sampled and storage) of one view type, in ascending binding order:
		// the order in which the renderer's list of that view type fills them.
		std::vector<std::string> imagesOf(std::uint32_t viewType) const {
			std::vector<std::string> out;
			for (const auto& binding : reflected.bindings) {
				auto texture = reflected.definitions.textures.find(binding.binding);
				if (texture != reflected.definitions.textures.end() && texture->second.type == viewType)
					out.push_back(texture->second.name);
			}
			return out;
		}

		// Storage blocks by ascending binding.
		std::vector<std::string> storageBlocks() const {
			std::map<std::uint32_t, std::string> byBinding;
			for (const auto& [name, record] : reflected.definitions.storage) byBinding[record.binding] = name;
			std::vector<std::string> out;
			for (const auto& [binding, name] : byBinding) out.push_back(name);
			return out;
		}

		const spirv_cross::Resource* resource(const spirv_cross::SmallVector<spirv_cross::Resource>& list, const std::string& name) const {
			for (const auto& resource : list)
				if (resource.name == name) return &resource;
			return nullptr;
		}

		// The declared image format of a storage image, or of the image under a sampler.
		spv::ImageFormat formatOf(const std::string& image) const {
			auto resources = compiler->get_shader_resources();
			for (const auto* list : {&resources.storage_images, &resources.sampled_images})
				if (auto* found = resource(*list, image)) return compiler->get_type(found->type_id).image.format;
			ADD_FAILURE() << name << " has no image " << image;
			return spv::ImageFormatMax;
		}
		bool multisampled(const std::string& image) const {
			auto resources = compiler->get_shader_resources();
			auto* found = resource(resources.sampled_images, image);
			return found && compiler->get_type(found->type_id).image.ms;
		}
		spirv_cross::SPIRType::BaseType sampledType(const std::string& image) const {
			auto resources = compiler->get_shader_resources();
			auto* found = resource(resources.sampled_images, image);
			return found ? compiler->get_type(compiler->get_type(found->type_id).image.type).basetype : spirv_cross::SPIRType::Unknown;
		}

		// Byte stride of the runtime array that a storage block holds.
		std::uint32_t elementStride(const std::string& block) const {
			auto resources = compiler->get_shader_resources();
			auto* found = resource(resources.storage_buffers, block);
			if (!found) {
				ADD_FAILURE() << name << " has no storage block " << block;
				return 0;
			}
			const auto& type = compiler->get_type(found->base_type_id);
			return compiler->type_struct_member_array_stride(type, 0);
		}
		std::uint32_t uniformSize(const std::string& block) const {
			auto resources = compiler->get_shader_resources();
			auto* found = resource(resources.uniform_buffers, block);
			return found ? static_cast<std::uint32_t>(compiler->get_declared_struct_size(compiler->get_type(found->base_type_id))) : 0;
		}
		// Offset of a member of the scene record that the "UBO" block holds.
		std::uint32_t sceneOffset(const std::string& member) const {
			auto resources = compiler->get_shader_resources();
			auto* found = resource(resources.uniform_buffers, "UBO");
			if (!found) return ~0u;
			const auto& block = compiler->get_type(found->base_type_id);
			if (block.member_types.empty()) return ~0u;
			const auto& scene = compiler->get_type(block.member_types[0]);
			for (std::uint32_t i = 0; i < scene.member_types.size(); ++i)
				if (compiler->get_member_name(scene.self, i) == member) return compiler->type_struct_member_offset(scene, i);
			ADD_FAILURE() << name << ": the scene record has no member " << member;
			return ~0u;
		}
	};

	const std::vector<std::string> lightingVariants = {
		"comp.spv", "rt.comp.spv", "vxgi.comp.spv", "msaa.comp.spv",
		"rt.vxgi.comp.spv", "rt.msaa.comp.spv", "vxgi.msaa.comp.spv", "rt.vxgi.msaa.comp.spv",
		"uv.comp.spv", "uv.vxgi.comp.spv", "uv.msaa.comp.spv", "uv.vxgi.msaa.comp.spv"};

	const std::vector<std::string> voxelImages = {"voxelDrawId", "voxelInstanceId", "voxelNormalX", "voxelNormalY",
		"voxelRadianceR", "voxelRadianceG", "voxelRadianceB", "voxelRadianceA", "voxelCount", "voxelOutput"};

	bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
}

TEST(VulkanEngineShaders, LightingVariantsKeepTheRenderersBindingOrder) {
	for (const auto& variant : lightingVariants) {
		SCOPED_TRACE(variant);
		const bool rt = contains(variant, "rt."), vxgi = contains(variant, "vxgi."), msaa = contains(variant, "msaa.");
		auto shader = EngineShader::load("display/deferred/comp/" + variant, VK_SHADER_STAGE_COMPUTE_BIT);
		ASSERT_TRUE(shader.compiler);
		EXPECT_EQ(shader.reflected.workgroup, (std::array<std::uint32_t, 3>{8, 8, 1}));

		// Aliases "id", "depth", "color", "bright", "motion" in this order, then the scene's 2-D textures.
		EXPECT_EQ(shader.imagesOf(viewType2D),
			(std::vector<std::string>{"samplerId", "samplerDepth", "imageColor", "imageBright", "imageMotion", "samplerTextures"}));
		EXPECT_EQ(shader.imagesOf(viewTypeCube), std::vector<std::string>{"samplerCubemaps"});
		std::vector<std::string> volumes{"samplerNoise"};
		if (vxgi) volumes.insert(volumes.end(), voxelImages.begin(), voxelImages.end());
		EXPECT_EQ(shader.imagesOf(viewType3D), volumes);

		// "id" and "depth" are sampled (multisampled in the msaa variants), the rest are storage images
		// in the formats of the attachments (high dynamic range colour).
		EXPECT_EQ(shader.bindingsOf(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE).size(), 3u);
		EXPECT_EQ(shader.sampledType("samplerId"), spirv_cross::SPIRType::UInt);
		EXPECT_EQ(shader.multisampled("samplerId"), msaa);
		EXPECT_EQ(shader.multisampled("samplerDepth"), msaa);
		EXPECT_EQ(shader.formatOf("imageColor"), spv::ImageFormatRgba32f);
		EXPECT_EQ(shader.formatOf("imageBright"), spv::ImageFormatRgba32f);
		EXPECT_EQ(shader.formatOf("imageMotion"), spv::ImageFormatRg16f);

		// The six storage buffers in the scene storage's order, laid out as the engine's records.
		EXPECT_EQ(shader.storageBlocks(),
			(std::vector<std::string>{"DrawCommands", "Instances", "InstanceAddresses", "Materials", "Textures", "Lights"}));
		EXPECT_EQ(shader.elementStride("DrawCommands"), sizeof(pod::DrawCommand));
		EXPECT_EQ(shader.elementStride("Instances"), sizeof(pod::Instance));
		EXPECT_EQ(shader.elementStride("InstanceAddresses"), sizeof(pod::Instance::Addresses));
		EXPECT_EQ(shader.elementStride("Materials"), sizeof(pod::Material));
		EXPECT_EQ(shader.elementStride("Textures"), sizeof(pod::Texture));
		EXPECT_EQ(shader.elementStride("Lights"), sizeof(pod::Light));

		// One uniform buffer, the scene block, which the shader owns.
		ASSERT_EQ(shader.bindingsOf(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER).size(), 1u);
		EXPECT_EQ(shader.reflected.uniformSizes, std::vector<std::uint32_t>{1088});

		EXPECT_EQ(shader.bindingsOf(VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR).size(), rt ? 1u : 0u);
		EXPECT_TRUE(shader.reflected.pushConstantSizes.empty());
		EXPECT_EQ(shader.reflected.bindings.size(), (vxgi ? 25u : 15u) + (rt ? 1u : 0u));
	}
}

TEST(VulkanEngineShaders, ArraySizesComeFromTheConstantsTheRendererSets) {
	for (const auto& name : {std::string("display/deferred/comp/vxgi.comp.spv"), std::string("raytrace/shader.ray-gen.spv")}) {
		SCOPED_TRACE(name);
		auto stage = contains(name, "ray-gen") ? VK_SHADER_STAGE_RAYGEN_BIT_KHR : VK_SHADER_STAGE_COMPUTE_BIT;
		auto shader = EngineShader::load(name, stage);
		ASSERT_TRUE(shader.compiler);
		const auto& constants = shader.reflected.definitions.specializationConstants;
		for (const auto& [constant, value] : {std::pair{"TEXTURES", 512u}, {"CUBEMAPS", 128u}, {"CASCADES", 16u}}) {
			ASSERT_TRUE(constants.contains(constant)) << constant;
			EXPECT_EQ(constants.at(constant).type, "uint32_t");
			EXPECT_EQ(constants.at(constant).value, value) << constant;
		}
		// The arrays the renderer resizes by name, reflected at the constants' defaults.
		std::map<std::string, std::uint32_t> counts;
		for (const auto& [binding, texture] : shader.reflected.definitions.textures) counts[texture.name] = texture.size;
		EXPECT_EQ(counts["samplerTextures"], 512u);
		EXPECT_EQ(counts["samplerCubemaps"], 128u);
		if (stage == VK_SHADER_STAGE_COMPUTE_BIT) {
			for (const auto& voxel : voxelImages) EXPECT_EQ(counts[voxel], 16u) << voxel;
		}
	}
}

TEST(VulkanEngineShaders, SceneBlockMatchesTheSceneBehaviorsLayout) {
	auto shader = EngineShader::load("display/deferred/comp/comp.spv", VK_SHADER_STAGE_COMPUTE_BIT);
	ASSERT_TRUE(shader.compiler);
	EXPECT_EQ(shader.uniformSize("UBO"), 1088u);
	const std::pair<const char*, std::uint32_t> offsets[] = {
		{"eyes", 0}, {"lightCount", 800}, {"materialCount", 804}, {"textureCount", 808}, {"parameters", 816},
		{"mode", 832}, {"msaa", 840}, {"ambient", 848}, {"skyboxIndex", 860}, {"maxShadows", 864},
		{"shadowSlot2D", 812}, {"shadowSamples", 868}, {"useLightmaps", 872}, {"skyboxPresent", 876}, {"fogColor", 880}, {"fogStepScale", 892}, {"fogOffset", 896}, {"fogRange", 912},
		{"fogAbsorbtion", 928}, {"exposure", 944}, {"gamma", 948}, {"bloomThreshold", 952}, {"voxelMatrix", 960},
		{"voxelCascadePower", 1024}, {"voxelSizeInverse", 1032}, {"voxelShadows", 1044}, {"rayBounds", 1056},
		{"alphaTestOffset", 1064}, {"raySamples", 1072}, {"frameAccumulationMinimum", 1080}};
	for (const auto& [member, offset] : offsets) EXPECT_EQ(shader.sceneOffset(member), offset) << member;
}

TEST(VulkanEngineShaders, BloomTakesItsStageFromThePushConstantBlock) {
	auto shader = EngineShader::load("display/bloom/comp.spv", VK_SHADER_STAGE_COMPUTE_BIT);
	ASSERT_TRUE(shader.compiler);
	// The recording pushes (pass, draw) into a block of this instance name; draw is the stage.
	ASSERT_TRUE(shader.reflected.definitions.pushConstants.contains("PushConstant"));
	EXPECT_EQ(shader.reflected.definitions.pushConstants.at("PushConstant").size, 8u);
	// Aliases "color", "bright", "scratch", read and written, so with their formats declared.
	EXPECT_EQ(shader.imagesOf(viewType2D), (std::vector<std::string>{"imageColor", "imageBright", "imageScratch"}));
	for (const auto& image : {"imageColor", "imageBright", "imageScratch"})
		EXPECT_EQ(shader.formatOf(image), spv::ImageFormatRgba32f) << image;
	EXPECT_EQ(shader.uniformSize("UBO"), 16u);
	EXPECT_EQ(shader.reflected.bindings.size(), 4u);
}

TEST(VulkanEngineShaders, BlitShadersNeedNoVertexInputAndSampleOnePicture) {
	auto vertex = EngineShader::load("display/renderTarget/vert.spv", VK_SHADER_STAGE_VERTEX_BIT);
	ASSERT_TRUE(vertex.compiler);
	EXPECT_TRUE(vertex.compiler->get_shader_resources().stage_inputs.empty());
	EXPECT_TRUE(vertex.reflected.bindings.empty());

	for (const auto& name : {"display/renderTarget/frag.spv", "display/renderTarget/postProcess.frag.spv"}) {
		SCOPED_TRACE(name);
		auto fragment = EngineShader::load(name, VK_SHADER_STAGE_FRAGMENT_BIT);
		ASSERT_TRUE(fragment.compiler);
		// The picture lands in the lowest 2-D binding, whichever alias or own texture comes first.
		ASSERT_EQ(fragment.reflected.bindings.size(), 1u);
		EXPECT_EQ(fragment.reflected.bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
		EXPECT_EQ(fragment.imagesOf(viewType2D).size(), 1u);
		EXPECT_TRUE(fragment.reflected.definitions.outputs.contains("outColor"));
	}
}

TEST(VulkanEngineShaders, RayTracingStagesShadeInTheRayGenerationShader) {
	auto generation = EngineShader::load("raytrace/shader.ray-gen.spv", VK_SHADER_STAGE_RAYGEN_BIT_KHR);
	ASSERT_TRUE(generation.compiler);
	EXPECT_EQ(generation.bindingsOf(VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR).size(), 1u);
	// Its own output image comes first among the 2-D images: no attachment aliases precede it.
	EXPECT_EQ(generation.imagesOf(viewType2D), (std::vector<std::string>{"imageOutput", "samplerTextures"}));
	EXPECT_EQ(generation.formatOf("imageOutput"), spv::ImageFormatRgba32f);
	// Five storage aliases, the scene storage's order without the draw commands.
	EXPECT_EQ(generation.storageBlocks(), (std::vector<std::string>{"Instances", "InstanceAddresses", "Materials", "Textures", "Lights"}));
	EXPECT_EQ(generation.uniformSize("UBO"), 1088u);

	// A pipeline's set layout is every stage's bindings side by side: the other stages bind nothing.
	auto miss = EngineShader::load("raytrace/shader.ray-miss.spv", VK_SHADER_STAGE_MISS_BIT_KHR);
	auto hit = EngineShader::load("raytrace/shader.ray-hit-closest.spv", VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR);
	ASSERT_TRUE(miss.compiler && hit.compiler);
	EXPECT_TRUE(miss.reflected.bindings.empty());
	EXPECT_TRUE(hit.reflected.bindings.empty());
}
