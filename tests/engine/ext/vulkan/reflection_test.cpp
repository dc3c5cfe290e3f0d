/*
 * Reflection turns the bytes of a compiled shader into descriptor bindings, named definitions,
 * push-constant sizes and specialization data, and these tests pin down that result for fixture
 * shaders read from disk. A helper loads a fixture, reflects it for one stage under given device
 * limits and hands back a plain result, which each test compares with tables of expected rows. The
 * last test goes the other way: it feeds damaged bytes straight to the reflection call and expects
 * no result plus a logged error naming the shader.
 */
#include <zy/ext/vulkan/reflection.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/fuzz_seeds.h"
#include "support/log_capture.h"

namespace {
	using ext::vulkan::reflection::Limits;
	using ext::vulkan::reflection::Result;

	std::string shaderFixtureBytes(const std::string& name) {
		// Binary mode keeps the bytes as stored. A file that can't be opened yields an empty
		// string here, not an error, so callers check for that themselves.
		std::ifstream in(std::string(ZY_TEST_SHADER_DIR) + "/" + name, std::ios::binary);
		std::string bytes(std::istreambuf_iterator<char>(in), {});
		zy::test::fuzzSeed("shaders", bytes);
		return bytes;
	}

	// The limits are, in order, the cap on a uniform block's size, the alignment whose remainder
	// is added to that size, and the cap on a push-constant block. The tests' expected sizes
	// depend on these defaults.
	Result reflectedFixture(const std::string& name, VkShaderStageFlagBits stage, const Limits& limits = {65536, 64, 128}) {
		auto bytes = shaderFixtureBytes(name);
		EXPECT_FALSE(bytes.empty()) << name;
		auto result = ext::vulkan::reflection::reflect(bytes.data(), bytes.size(), stage, limits, name);
		EXPECT_TRUE(result.has_value()) << name;
		// The expectations above don't stop the test, so a failed reflection goes on as an empty
		// result and the caller's own checks fail on it, instead of reading a value that isn't
		// there.
		return result.value_or(Result{});
	}

	// Looks a binding up by its number, which differs from its position when numbers are skipped:
	// in textures.frag.spv binding 7 sits at index 5. The pointer points into the given result, so
	// that result must outlive it; an unlisted number gives nullptr.
	const VkDescriptorSetLayoutBinding* reflectedBindingAt(const Result& result, std::uint32_t number) {
		for (const auto& binding : result.bindings)
			if (binding.binding == number) return &binding;
		return nullptr;
	}
}

TEST(VulkanReflection, FragmentBindingsInBindingOrderWithCountsAndTypes) {
	auto result = reflectedFixture("textures.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT);

	struct Row {
		std::uint32_t binding;
		VkDescriptorType type;
		std::uint32_t count;
	};
	// Binding 7 is an array sized by the constant TEXTURES (default 3), not by the constant's id.
	const Row rows[] = {
		{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
		{2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4},
		{3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
		{4, VK_DESCRIPTOR_TYPE_SAMPLER, 1},
		{5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
		{7, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3},
		{8, VK_DESCRIPTOR_TYPE_SAMPLER, 1},
		{9, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
	};
	// Has to be fatal: the loop below indexes the bindings by row, and a shorter list would be
	// read past its end.
	ASSERT_EQ(result.bindings.size(), std::size(rows));
	for (std::size_t i = 0; i < std::size(rows); ++i) {
		SCOPED_TRACE(rows[i].binding);
		EXPECT_EQ(result.bindings[i].binding, rows[i].binding);
		EXPECT_EQ(result.bindings[i].descriptorType, rows[i].type);
		EXPECT_EQ(result.bindings[i].descriptorCount, rows[i].count);
		EXPECT_EQ(result.bindings[i].stageFlags, VK_SHADER_STAGE_FRAGMENT_BIT);
	}

	struct TextureRow {
		std::uint64_t binding;
		const char* name;
		std::uint32_t size;
		std::uint32_t viewType;
	};
	const TextureRow textures[] = {
		{2, "albedo", 4, VK_IMAGE_VIEW_TYPE_2D},
		{3, "separateImage", 1, VK_IMAGE_VIEW_TYPE_2D},
		{5, "cubemap", 1, VK_IMAGE_VIEW_TYPE_CUBE},
		{7, "samplerTextures", 3, VK_IMAGE_VIEW_TYPE_2D},
		{9, "volume", 1, VK_IMAGE_VIEW_TYPE_3D},
	};
	const auto& defs = result.definitions;
	// Equal counts, together with the look-ups below, show that nothing else is listed: the
	// uniform block at 0 and the bare samplers at 4 and 8 have no texture entry.
	ASSERT_EQ(defs.textures.size(), std::size(textures));
	for (const auto& row : textures) {
		SCOPED_TRACE(row.name);
		ASSERT_TRUE(defs.textures.contains(row.binding));
		const auto& texture = defs.textures.at(row.binding);
		EXPECT_EQ(texture.name, row.name);
		EXPECT_EQ(texture.binding, row.binding);
		// An array's size agrees with its descriptor count above: 4 at binding 2 and 3 at binding
		// 7.
		EXPECT_EQ(texture.size, row.size);
		EXPECT_EQ(texture.type, row.viewType);
	}

	// The block is named by its type; 100 bytes plus the remainder against a 64-byte alignment.
	ASSERT_TRUE(defs.uniforms.contains("Material"));
	EXPECT_EQ(defs.uniforms.at("Material").binding, 0u);
	// 100 % 64 is 36, and 100 + 36 gives 136. This is not rounding up to a multiple of the
	// alignment, which would give 128.
	EXPECT_EQ(defs.uniforms.at("Material").size, 136u);
	EXPECT_EQ(result.uniformSizes, std::vector<std::uint32_t>{136});

	EXPECT_TRUE(defs.inputs.contains("inUv"));
	EXPECT_TRUE(defs.outputs.contains("outColor"));
	// The workgroup stays all zero for a fragment shader; the compute fixture further down fills
	// it.
	EXPECT_EQ(result.workgroup, (std::array<std::uint32_t, 3>{0, 0, 0}));
	EXPECT_TRUE(result.pushConstantSizes.empty());
}

TEST(VulkanReflection, SpecializationConstantsKeepTypesDefaultsAndSlots) {
	auto result = reflectedFixture("textures.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT);
	const auto& constants = result.definitions.specializationConstants;

	struct Row {
		const char* name;
		std::uint32_t id;
		const char* type;
		bool isUnsigned;
		// The default's raw 32 bits, whatever its type: -2 is held as 0xFFFFFFFE, 1.5f as its
		// float bit pattern and true as 1.
		std::uint32_t value;
	};
	const Row rows[] = {
		{"TEXTURES", 0, "uint32_t", true, 3},
		{"COUNT", 1, "int32_t", false, static_cast<std::uint32_t>(-2)},
		{"SCALE", 2, "float", false, std::bit_cast<std::uint32_t>(1.5f)},
		{"FLAG", 3, "bool", false, 1},
	};
	ASSERT_EQ(constants.size(), std::size(rows));
	ASSERT_EQ(result.specializationMapEntries.size(), std::size(rows));
	ASSERT_EQ(result.specializationData.size(), std::size(rows));
	for (const auto& row : rows) {
		SCOPED_TRACE(row.name);
		ASSERT_TRUE(constants.contains(row.name));
		const auto& record = constants.at(row.name);
		EXPECT_EQ(record.type, row.type);
		EXPECT_EQ(record.isUnsigned, row.isUnsigned);
		EXPECT_EQ(record.value, row.value);
		// The record's index is the slot shared by the map entries and the data, so the check
		// doesn't assume that slots follow the constant ids.
		const auto& entry = result.specializationMapEntries.at(record.index);
		EXPECT_EQ(entry.constantID, row.id);
		// Each constant takes four bytes, the bool included, so slot 2 starts at byte 8.
		EXPECT_EQ(entry.offset, 4 * record.index);
		EXPECT_EQ(entry.size, 4u);
		EXPECT_EQ(result.specializationData.at(record.index), row.value);
	}
}

TEST(VulkanReflection, StagesPushConstantsStorageAndWorkgroups) {
	auto vertex = reflectedFixture("vertex.vert.spv", VK_SHADER_STAGE_VERTEX_BIT);
	// Push-constant blocks go by their instance name; uniform blocks by their type name.
	ASSERT_TRUE(vertex.definitions.pushConstants.contains("PushConstant"));
	// Push-constant blocks get no alignment remainder: 68 stays 68, where the uniform rule would
	// make it 72.
	EXPECT_EQ(vertex.definitions.pushConstants.at("PushConstant").size, 68u);
	EXPECT_EQ(vertex.definitions.pushConstants.at("PushConstant").index, 0u);
	EXPECT_EQ(vertex.pushConstantSizes, std::vector<std::uint32_t>{68});
	ASSERT_TRUE(vertex.definitions.uniforms.contains("Camera"));
	EXPECT_EQ(vertex.definitions.uniforms.at("Camera").size, 128u);
	EXPECT_TRUE(vertex.definitions.inputs.contains("inPosition"));
	EXPECT_TRUE(vertex.definitions.inputs.contains("inUv"));
	EXPECT_TRUE(vertex.definitions.outputs.contains("outUv"));
	EXPECT_TRUE(vertex.specializationMapEntries.empty());
	EXPECT_TRUE(vertex.specializationData.empty());

	auto compute = reflectedFixture("compute.comp.spv", VK_SHADER_STAGE_COMPUTE_BIT);
	EXPECT_EQ(compute.workgroup, (std::array<std::uint32_t, 3>{8, 8, 1}));
	ASSERT_EQ(compute.bindings.size(), 2u);
	EXPECT_EQ(compute.bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
	EXPECT_EQ(compute.bindings[1].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
	ASSERT_TRUE(compute.definitions.storage.contains("Values"));
	EXPECT_EQ(compute.definitions.storage.at("Values").binding, 0u);
	// A storage image is listed among the textures under its binding number, while the storage
	// buffer is found by name in its own table.
	ASSERT_TRUE(compute.definitions.textures.contains(1));
	EXPECT_EQ(compute.definitions.textures.at(1).name, "outputImage");
	EXPECT_TRUE(compute.uniformSizes.empty());

	// A runtime-sized array counts 0 until its users set a count; a push block over the limit is cut.
	auto runtime = reflectedFixture("runtime.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT);
	ASSERT_NE(reflectedBindingAt(runtime, 1), nullptr);
	EXPECT_EQ(reflectedBindingAt(runtime, 1)->descriptorCount, 0u);
	EXPECT_EQ(runtime.definitions.textures.at(1).size, 0u);
	// 128 is the third of the default limits.
	EXPECT_EQ(runtime.pushConstantSizes, std::vector<std::uint32_t>{128});
}

TEST(VulkanReflection, UniformSizesFollowTheLimits) {
	// Capped at the range first, then the remainder against the alignment is added once.
	struct Row {
		Limits limits;
		std::uint32_t material;
		std::uint32_t camera;
	};
	// Worked through for the 100-byte Material: alignment 256 gives 100 + 100 = 200, and a range
	// of 96 gives 96 + 96 % 64 = 128. The 128-byte Camera is capped to 96 in that last row too, so
	// it also ends at 128. An alignment of 0 must add nothing rather than divide by zero.
	const Row rows[] = {
		{{65536, 64, 128}, 136, 128},
		{{65536, 256, 128}, 200, 256},
		{{65536, 1, 128}, 100, 128},
		{{65536, 0, 128}, 100, 128},
		{{96, 64, 128}, 128, 128},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.limits.minStorageBufferOffsetAlignment);
		auto fragment = reflectedFixture("textures.frag.spv", VK_SHADER_STAGE_FRAGMENT_BIT, row.limits);
		EXPECT_EQ(fragment.definitions.uniforms.at("Material").size, row.material);
		auto vertex = reflectedFixture("vertex.vert.spv", VK_SHADER_STAGE_VERTEX_BIT, row.limits);
		EXPECT_EQ(vertex.definitions.uniforms.at("Camera").size, row.camera);
	}
}

TEST(VulkanReflection, RefusesWhatIsNotSpirvWithoutCrashing) {
	const auto good = shaderFixtureBytes("textures.frag.spv");
	// The cases below cut and overwrite this module at fixed offsets, so a missing or tiny fixture
	// has to stop the test here.
	ASSERT_GT(good.size(), 64u);
	// The 64 filler bytes keep the length a multiple of four, so this case can't be refused merely
	// for an odd length.
	std::string garbageAfterHeader = good.substr(0, 20) + std::string(64, '\xff');
	std::string lyingBound = good;
	std::memset(lyingBound.data() + 12, 0x7f, 4); // an id bound far past the module's ids
	// A load through an id far past the bound: the reflection library alone crashes on it.
	const unsigned char crasher[] = {0x03, 0x02, 0x23, 0x07, 0x00, 0x05, 0x01, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x11, 0x00, 0x02, 0x00, 0x01,
		0x00, 0x00, 0x00, 0x3d, 0x00, 0x04, 0x00, 0x07, 0x00, 0x00, 0xfd, 0x00, 0x01, 0x00, 0x38, 0x00, 0x01, 0x00, 0x00};

	struct Row {
		const char* what;
		std::string bytes;
	};
	// "odd length" keeps 41 bytes, which is no whole number of 32-bit words. "truncated" rounds
	// half the size down to whole words, so 1004 bytes become 500 and the cut itself must be
	// noticed.
	const Row rows[] = {
		{"empty", ""},
		{"text", "this is not a shader, just bytes\n"},
		{"odd length", good.substr(0, 41)},
		{"header only", good.substr(0, 20)},
		{"truncated", good.substr(0, good.size() / 2 / 4 * 4)},
		{"garbage after the header", garbageAfterHeader},
		{"wrong magic", std::string("\x03\x02\x23\x08", 4) + good.substr(4)},
		{"lying id bound", lyingBound},
		{"load through a wild id", std::string(reinterpret_cast<const char*>(crasher), sizeof(crasher))},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.what);
		zy::test::fuzzSeed("shaders", row.bytes);
		// Made anew for each row and before the call, so the lines read below belong to this row's
		// refusal.
		test::LogCapture log;
		auto result = ext::vulkan::reflection::reflect(row.bytes.data(), row.bytes.size(), VK_SHADER_STAGE_FRAGMENT_BIT,
			Limits{}, "broken.spv");
		EXPECT_FALSE(result.has_value());
		auto lines = log.lines();
		// Fatal because back() on an empty list is undefined.
		ASSERT_FALSE(lines.empty());
		// Only the last line is checked, so other messages may come before the error.
		EXPECT_NE(lines.back().find("[ERROR]"), std::string::npos) << lines.back();
		EXPECT_NE(lines.back().find("broken.spv"), std::string::npos) << lines.back();
	}
}
