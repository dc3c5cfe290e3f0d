/*
 * Keeps a material's shaders, samplers and textures, and finds a shader by pipeline name and
 * stage. initializeShaders replaces the whole list, attachShader adds one shader to it, and each
 * addition also records its position in shaderIndices and in the metadata. getShader goes through
 * that map, so positions in the list must not shift after attaching. A material marked aliased
 * shares another's objects and does not destroy them.
 */
#include <zy/ext/vulkan/material.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>

// The names are part of the lookup key, so hasShader and getShader expect these exact spellings: a
// closest-hit shader is found as "ray:hit:closest".
std::string ext::vulkan::Material::stageName(VkShaderStageFlagBits stage) {
	switch (static_cast<std::uint32_t>(stage)) {
		case VK_SHADER_STAGE_VERTEX_BIT: return "vertex";
		case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT: return "tessellation:control";
		case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT: return "tessellation:evaluation";
		case VK_SHADER_STAGE_GEOMETRY_BIT: return "geometry";
		case VK_SHADER_STAGE_FRAGMENT_BIT: return "fragment";
		case VK_SHADER_STAGE_ALL_GRAPHICS: return "all:graphics";
		case VK_SHADER_STAGE_COMPUTE_BIT: return "compute";
		case VK_SHADER_STAGE_RAYGEN_BIT_KHR: return "ray:gen";
		case VK_SHADER_STAGE_ANY_HIT_BIT_KHR: return "ray:hit:any";
		case VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR: return "ray:hit:closest";
		case VK_SHADER_STAGE_MISS_BIT_KHR: return "ray:miss";
		case VK_SHADER_STAGE_INTERSECTION_BIT_KHR: return "ray:intersection";
		case VK_SHADER_STAGE_CALLABLE_BIT_KHR: return "ray:callable";
		case VK_SHADER_STAGE_ALL: return "all";
		default: return "unknown";
	}
}

void ext::vulkan::Material::initialize(Device& device) {
	this->device = &device;
}

void ext::vulkan::Material::attachShader(const std::string& filename, VkShaderStageFlagBits stage, const std::string& pipeline) {
	// A material not yet initialized falls back to the global device.
	if (!device) device = &ext::vulkan::device;
	auto& shader = shaders.emplace_back();
	shader.metadata.json = metadata["shader"];
	shader.metadata.autoInitializeUniformBuffers = autoInitializeUniformBuffers;
	shader.metadata.autoInitializeUniformUserdata = autoInitializeUniformUserdata;
	shader.initialize(*device, filename, stage);
	// The list may have moved when it grew; every shader points into its own storage again.
	for (auto& each : shaders) each.relink();

	for (const auto& binding : shader.descriptorSetLayoutBindings) {
		// Only separate sampler bindings get a sampler here; combined image samplers are passed
		// over.
		if (binding.descriptorType != VK_DESCRIPTOR_TYPE_SAMPLER) continue;
		samplers.emplace_back().initialize(*device);
	}

	const auto stageText = stageName(stage);
	shader.metadata.pipeline = pipeline;
	shader.metadata.type = stageText;

	const std::uint64_t index = shaders.size() - 1;
	auto& record = metadata["shaders"][pipeline][stageText];
	record["index"] = index;
	record["filename"] = filename;
	// Attaching the same stage of the same pipeline twice leaves both shaders in the list, but the
	// name now leads to the later one.
	shaderIndices[pipeline + ":" + stageText] = index;
}

void ext::vulkan::Material::initializeShaders(const zy::stl::vector<std::pair<std::string, VkShaderStageFlagBits>>& list,
	const std::string& pipeline) {
	// Whatever pointed at the old shaders' records (their buffers among them) no longer holds.
	if (!shaders.empty()) descriptorSources::changed();
	// The old stages are this material's own unless it aliases another's: their modules and
	// buffers go with them (pipelines already made keep working without the modules).
	if (!aliased)
		for (auto& shader : shaders) shader.destroy();
	shaders.clear();
	// Every other pipeline's stages went with the list.
	shaderIndices.clear();
	// Room for the whole list up front keeps the shaders from moving during the attaches.
	shaders.reserve(list.size());
	for (const auto& [filename, stage] : list) attachShader(filename, stage, pipeline);
}

bool ext::vulkan::Material::hasShader(const std::string& type, const std::string& pipeline) const {
	return shaderIndices.contains(pipeline + ":" + type);
}

ext::vulkan::Shader& ext::vulkan::Material::getShader(const std::string& type, const std::string& pipeline) {
	// Both the name and its position are checked before use; the reference returned holds until
	// the shader list grows or is cleared.
	if (!ZY_ASSERT(hasShader(type, pipeline))) stop();
	const auto index = shaderIndices.at(pipeline + ":" + type);
	if (!ZY_ASSERT(index < shaders.size())) stop();
	return shaders[index];
}

const ext::vulkan::Shader& ext::vulkan::Material::getShader(const std::string& type, const std::string& pipeline) const {
	if (!ZY_ASSERT(hasShader(type, pipeline))) stop();
	const auto index = shaderIndices.at(pipeline + ":" + type);
	if (!ZY_ASSERT(index < shaders.size())) stop();
	return shaders[index];
}

bool ext::vulkan::Material::validate() {
	bool valid = true;
	// validate comes first in the expression, so a shader is still checked after an earlier one
	// has failed.
	for (auto& shader : shaders) valid = shader.validate() && valid;
	return valid;
}

void ext::vulkan::Material::destroy() {
	if (aliased) return;
	for (auto& texture : textures) texture.destroy(settings::defaultDeferBufferDestroy);
	for (auto& shader : shaders) shader.destroy();
	for (auto& sampler : samplers) sampler.destroy(settings::defaultDeferBufferDestroy);
	shaders.clear();
	textures.clear();
	samplers.clear();
}
