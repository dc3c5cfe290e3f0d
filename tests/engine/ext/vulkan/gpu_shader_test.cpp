// Shader modules and materials on lavapipe: our compiled fixtures loaded from the data root,
// their uniform buffers sized by the live limits, refused files, and materials that keep every
// shader's specialization data reachable while their list grows.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/material.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/utils/io/path.h>

#include "support/gpu.h"
#include "support/log_capture.h"

using ext::vulkan::Material;
using ext::vulkan::Shader;

namespace {
	class GpuShader : public test::GpuFixture {
	protected:
		// Copies a compiled fixture into the data root's shader folder and returns its path there.
		std::string fixture(const std::string& name) {
			std::filesystem::create_directories(root.file("shaders"));
			const auto path = root.file("shaders/" + name);
			std::filesystem::copy_file(std::string(ZY_TEST_SHADER_DIR) + "/" + name, path,
				std::filesystem::copy_options::overwrite_existing);
			return path;
		}
		std::string put(const std::string& name, const std::string& bytes) {
			std::filesystem::create_directories(root.file("shaders"));
			return root.put("shaders/" + name, bytes);
		}
		static std::uint32_t constant(const Shader& shader, const std::string& name) {
			const auto& record = shader.metadata.definitions.specializationConstants.at(name);
			std::uint32_t value = 0;
			std::memcpy(&value, static_cast<const std::uint8_t*>(shader.specializationInfo.pData) + 4 * record.index, 4);
			return value;
		}
	};
}

TEST_F(GpuShader, FixturesLoadWithBuffersSizedByTheDevice) {
	auto& device = ext::vulkan::device;
	const auto alignment = device.properties.limits.minStorageBufferOffsetAlignment;
	Shader fragment;
	fragment.initialize(device, fixture("textures.frag.spv"), VK_SHADER_STAGE_FRAGMENT_BIT);
	ASSERT_TRUE(fragment.valid());
	EXPECT_EQ(fragment.descriptor.stage, VK_SHADER_STAGE_FRAGMENT_BIT);
	EXPECT_STREQ(fragment.descriptor.pName, "main");
	EXPECT_EQ(fragment.descriptor.pSpecializationInfo, &fragment.specializationInfo);
	EXPECT_EQ(fragment.metadata.json["filename"].get<std::string>(), fragment.filename);

	// One uniform buffer for the 100-byte block, padded by its remainder against the live alignment.
	const std::uint64_t expected = 100 + 100 % alignment;
	ASSERT_EQ(fragment.buffers.size(), 1u);
	EXPECT_EQ(fragment.metadata.definitions.uniforms.at("Material").size, expected);
	EXPECT_EQ(fragment.getUniformBuffer("Material").size, expected);
	EXPECT_EQ(fragment.descriptorSetLayoutBindings.size(), 8u);

	// Constants: the defaults are the data; names set values, unknown names are ignored.
	EXPECT_EQ(fragment.specializationInfo.mapEntryCount, 4u);
	EXPECT_EQ(fragment.specializationInfo.dataSize, 16u);
	EXPECT_EQ(constant(fragment, "SCALE"), std::bit_cast<std::uint32_t>(1.5f));
	fragment.setSpecializationConstants({{"TEXTURES", 7}, {"NOPE", 1}});
	EXPECT_EQ(constant(fragment, "TEXTURES"), 7u);
	EXPECT_EQ(constant(fragment, "COUNT"), static_cast<std::uint32_t>(-2));
	EXPECT_EQ(fragment.metadata.definitions.specializationConstants.at("TEXTURES").value, 3u);
	fragment.setDescriptorCounts({{"samplerTextures", 7}});
	for (const auto& binding : fragment.descriptorSetLayoutBindings)
		if (binding.binding == 7) {
			EXPECT_EQ(binding.descriptorCount, 7u);
		}

	// Uploads into a block's own buffer; a block the shader lacks is refused.
	std::vector<std::uint8_t> block(expected, 42);
	EXPECT_TRUE(fragment.updateUniform("Material", block.data(), block.size()));
	EXPECT_FALSE(fragment.updateUniform("Missing", block.data(), block.size()));
	EXPECT_FALSE(fragment.hasStorage("Material"));

	// Buffers aliased in are never the shader's to free.
	fragment.aliasBuffer("camera", fragment.getUniformBuffer("Material"));
	EXPECT_TRUE(fragment.hasBuffer("camera"));
	EXPECT_TRUE(fragment.metadata.buffers.back().buffer.aliased);
	fragment.aliasAttachment("depthPyramid");
	EXPECT_TRUE(fragment.hasAttachment("depthPyramid"));

	Shader vertex;
	vertex.metadata.autoInitializeUniformUserdata = true;
	vertex.initialize(device, fixture("vertex.vert.spv"), VK_SHADER_STAGE_VERTEX_BIT);
	ASSERT_TRUE(vertex.valid());
	ASSERT_EQ(vertex.pushConstants.size(), 1u);
	EXPECT_EQ(vertex.pushConstants[0].size(), 68u);
	EXPECT_EQ(vertex.specializationInfo.mapEntryCount, 0u);
	EXPECT_EQ(vertex.specializationInfo.dataSize, 0u);
	ASSERT_EQ(vertex.uniforms.size(), 1u);
	EXPECT_TRUE(vertex.validate());
	vertex.uniforms[0].create(3);
	EXPECT_FALSE(vertex.validate());
	EXPECT_EQ(vertex.uniforms[0].size(), vertex.getUniformBuffer("Camera").size);

	Shader compute;
	compute.initialize(device, fixture("compute.comp.spv"), VK_SHADER_STAGE_COMPUTE_BIT);
	ASSERT_TRUE(compute.valid());
	EXPECT_EQ(compute.metadata.workgroup, (std::array<std::uint32_t, 3>{8, 8, 1}));
	EXPECT_TRUE(compute.buffers.empty());

	for (auto* shader : {&fragment, &vertex, &compute}) {
		shader->destroy();
		EXPECT_FALSE(shader->valid());
		shader->destroy();
	}
	Shader never;
	never.destroy();
}

TEST_F(GpuShader, FilesThatAreNotShadersLeaveTheStageWithoutAModule) {
	std::ifstream in(std::string(ZY_TEST_SHADER_DIR) + "/vertex.vert.spv", std::ios::binary);
	const std::string good(std::istreambuf_iterator<char>(in), {});

	struct Row {
		const char* what;
		std::string path;
		std::string message;
	};
	// Sparse: refused by its size, nothing of it read.
	const auto sparse = put("large.spv", "");
	std::filesystem::resize_file(sparse, std::uintmax_t{4} << 30);
	// A good shader, but its real location (the build's fixture) lies outside the data root.
	const auto linkedOut = put("linked.spv", "");
	std::filesystem::remove(linkedOut);
	std::filesystem::create_symlink(std::string(ZY_TEST_SHADER_DIR) + "/vertex.vert.spv", linkedOut);

	const Row rows[] = {
		{"text", put("text.spv", "not a shader at all, only words\n"), "Not a SPIR-V shader"},
		{"truncated", put("truncated.spv", good.substr(0, good.size() / 2 / 4 * 4)), "Not a valid SPIR-V shader"},
		{"odd length", put("odd.spv", good.substr(0, 41)), "Not a SPIR-V shader"},
		{"empty", put("empty.spv", ""), "Empty shader file"},
		{"missing", root.file("shaders/missing.spv"), "Error: Could not open file: " + root.file("shaders/missing.spv") + ": No such file or directory"},
		{"outside the data root", root.file("shaders/../../outside/vertex.vert.spv"), "Refused shader file outside the data root"},
		{"a link out of the data root", linkedOut, "a symbolic link leads it outside the data root"},
		{"past the bound", sparse, "large.spv: its 4294967296 bytes are more than the "},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.what);
		test::LogCapture log;
		Shader shader;
		shader.initialize(ext::vulkan::device, row.path, VK_SHADER_STAGE_VERTEX_BIT);
		EXPECT_FALSE(shader.valid());
		EXPECT_TRUE(shader.buffers.empty());
		// Said in one ERROR line, which names the reason.
		std::vector<std::string> errors;
		for (const auto& line : log.lines())
			if (line.find("[ERROR]") != std::string::npos) errors.push_back(line);
		EXPECT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
		if (!errors.empty()) {
			EXPECT_NE(errors[0].find(row.message), std::string::npos) << errors[0];
		}
		shader.destroy();
	}
}

TEST_F(GpuShader, MaterialsFindShadersByPipelineAndStage) {
	Material material;
	material.initialize(ext::vulkan::device);
	const auto vertex = fixture("vertex.vert.spv");
	const auto fragment = fixture("textures.frag.spv");
	const auto compute = fixture("compute.comp.spv");

	material.attachShader(vertex, VK_SHADER_STAGE_VERTEX_BIT, "deferred");
	EXPECT_TRUE(material.hasShader("vertex", "deferred"));
	EXPECT_FALSE(material.hasShader("vertex", "culling"));
	EXPECT_EQ(material.metadata["shaders"]["deferred"]["vertex"]["index"].get<std::uint64_t>(), 0u);
	EXPECT_EQ(material.metadata["shaders"]["deferred"]["vertex"]["filename"].get<std::string>(), vertex);

	// Each attach may move the list: every shader still points at its own specialization data.
	material.attachShader(fragment, VK_SHADER_STAGE_FRAGMENT_BIT, "deferred");
	material.attachShader(compute, VK_SHADER_STAGE_COMPUTE_BIT, "culling");
	material.attachShader(fragment, VK_SHADER_STAGE_FRAGMENT_BIT, "");
	ASSERT_EQ(material.shaders.size(), 4u);
	for (auto& shader : material.shaders) {
		EXPECT_EQ(shader.descriptor.pSpecializationInfo, &shader.specializationInfo);
		EXPECT_EQ(shader.specializationInfo.pMapEntries, shader.specializationMapEntries.empty() ? nullptr : shader.specializationMapEntries.data());
		EXPECT_EQ(shader.specializationInfo.pData, shader.specializationConstants.data().data);
	}
	EXPECT_EQ(constant(material.getShader("fragment", "deferred"), "TEXTURES"), 3u);
	EXPECT_EQ(constant(material.getShader("fragment"), "FLAG"), 1u);

	EXPECT_EQ(material.getShader("compute", "culling").filename, compute);
	EXPECT_EQ(material.getShader("fragment", "deferred").metadata.pipeline, "deferred");
	EXPECT_EQ(material.getShader("fragment", "deferred").metadata.type, "fragment");
	EXPECT_TRUE(material.hasShader("fragment", ""));
	EXPECT_TRUE(material.shaderIndices.contains(":fragment"));
	// The fragment stage has two separate samplers, attached twice; combined samplers add none.
	EXPECT_EQ(material.samplers.size(), 4u);
	EXPECT_TRUE(material.validate());

	// A stage outside the table, and a file that cannot be loaded, are still recorded.
	material.attachShader(root.file("shaders/missing.spv"), VK_SHADER_STAGE_TASK_BIT_NV, "odd");
	EXPECT_TRUE(material.hasShader("unknown", "odd"));
	EXPECT_FALSE(material.getShader("unknown", "odd").valid());

	Material alias = material;
	alias.aliased = true;
	alias.destroy();
	EXPECT_EQ(alias.shaders.size(), 5u);

	material.destroy();
	EXPECT_TRUE(material.shaders.empty());
	EXPECT_TRUE(material.samplers.empty());
	Material empty;
	EXPECT_TRUE(empty.validate());
}

// Shaders given again replace the old ones, which go with their modules and buffers: the device
// is destroyed without a stage left behind (the validation layer would name each).
TEST_F(GpuShader, ShadersGivenAgainReleaseTheOldOnes) {
	Material material;
	material.initialize(ext::vulkan::device);
	const auto vertex = fixture("vertex.vert.spv");
	const auto fragment = fixture("textures.frag.spv");
	for (int round = 0; round < 3; ++round)
		material.initializeShaders({{vertex, VK_SHADER_STAGE_VERTEX_BIT}, {fragment, VK_SHADER_STAGE_FRAGMENT_BIT}}, "");
	ASSERT_EQ(material.shaders.size(), 2u);
	material.destroy();
}

// With "auto destruct" off a box keeps its block past its end: a shader's destroy releases every
// block it made by hand, its specialization data too.
TEST_F(GpuShader, DestroyReleasesEveryBlockWithAutoDestructOff) {
	const bool previous = zy::userdata::autoDestruct;
	zy::userdata::autoDestruct = false;
	Shader fragment;
	fragment.metadata.autoInitializeUniformUserdata = true;
	fragment.initialize(ext::vulkan::device, fixture("textures.frag.spv"), VK_SHADER_STAGE_FRAGMENT_BIT);
	Shader vertex;
	vertex.initialize(ext::vulkan::device, fixture("vertex.vert.spv"), VK_SHADER_STAGE_VERTEX_BIT);
	zy::userdata::autoDestruct = previous;
	ASSERT_TRUE(fragment.specializationConstants.initialized());
	ASSERT_FALSE(fragment.uniforms.empty());
	ASSERT_FALSE(vertex.pushConstants.empty());
	for (auto* shader : {&fragment, &vertex}) {
		shader->destroy();
		EXPECT_FALSE(shader->specializationConstants.initialized());
		EXPECT_EQ(shader->specializationInfo.pData, nullptr);
		EXPECT_EQ(shader->specializationInfo.dataSize, 0u);
		EXPECT_TRUE(shader->uniforms.empty());
		EXPECT_TRUE(shader->pushConstants.empty());
	}
}
