#include <zy/ext/vulkan/rendermodes/scene_arrays.h>

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include <ext/main/main.h>
#include <zy/ext/vulkan/shader.h>

namespace {
	// A count under a dotted path of the configuration, read without adding members to it.
	std::uint32_t configuredCount(std::initializer_list<const char*> path, std::uint32_t fallback) {
		const ext::json::Value* value = &static_cast<const ext::json::Value&>(ext::config);
		for (const char* key : path) value = &std::as_const(*value)[key];
		return value->is_number() ? value->as<std::uint32_t>() : fallback;
	}
}

ext::vulkan::rendermode::SceneArrays ext::vulkan::rendermode::sceneArrays() {
	SceneArrays arrays;
	arrays.textures = configuredCount({"engine", "scenes", "textures", "max", "2D"}, arrays.textures);
	arrays.cubemaps = configuredCount({"engine", "scenes", "textures", "max", "cube"}, arrays.cubemaps);
	arrays.cascades = configuredCount({"engine", "scenes", "vxgi", "cascades"}, arrays.cascades);
	return arrays;
}

void ext::vulkan::rendermode::sizeSceneArrays(Shader& shader, const SceneArrays& arrays) {
	shader.setSpecializationConstants({{"TEXTURES", arrays.textures}, {"CUBEMAPS", arrays.cubemaps}, {"CASCADES", arrays.cascades}});
	std::unordered_map<std::string, std::uint32_t> counts{{"samplerTextures", arrays.textures}, {"samplerCubemaps", arrays.cubemaps}};
	for (const char* name : {"voxelDrawId", "voxelInstanceId", "voxelNormalX", "voxelNormalY", "voxelRadianceR", "voxelRadianceG", "voxelRadianceB",
			 "voxelRadianceA", "voxelCount", "voxelOutput"})
		counts[name] = arrays.cascades;
	shader.setDescriptorCounts(counts);
}
