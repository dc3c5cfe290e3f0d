// Shader reflection: the bytes of a shader file, screened and reflected as loading a stage does
// before any module is made (every stage kind, so stage-dependent paths are reached too).
//
// Input: the file's bytes.
// Seed tests: VulkanReflection
// Max length: 131072
#include "support/fuzz.h"

#include <cstdlib>

#include <zy/ext/vulkan/reflection.h>
#include <zy/utils/io/console.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	static constexpr VkShaderStageFlagBits stages[] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_COMPUTE_BIT};
	const ext::vulkan::reflection::Limits limits{65536, 64, 128};
	auto result = ext::vulkan::reflection::reflect(data, size, stages[size % 3], limits, "fuzz.spv");
	if (result) {
		// What reflection hands on must be self-consistent: pipelines index with it.
		for (const auto& [name, record] : result->definitions.specializationConstants)
			if (record.index >= result->specializationData.size()) std::abort();
		for (const auto& [name, record] : result->definitions.pushConstants)
			if (record.index >= result->pushConstantSizes.size() || record.size > limits.maxPushConstantsSize) std::abort();
		if (result->uniformSizes.size() != result->definitions.uniforms.size()) std::abort();
	}
	zy::console::clear();
	return 0;
}
