#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/sampler.h>
#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/serialize/serializer.h>

namespace ext::vulkan {
	struct Device;

	// The shader stages a graphic can be drawn with, grouped by pipeline name, with the samplers
	// made for them and the textures the graphic owns. Shaders are found by pipeline name and
	// stage name ("vertex", "fragment", "compute", ...). Changed by one thread at a time.
	struct Material {
		bool aliased = false;
		Device* device = nullptr;
		zy::stl::vector<Sampler> samplers;
		zy::stl::vector<Texture2D> textures;
		zy::stl::vector<Shader> shaders;
		// "shader": the metadata every newly attached shader starts from; "shaders": per pipeline
		// and stage name, the index and file of the shader attached last.
		zy::Serializer metadata;
		bool autoInitializeUniformBuffers = true;
		bool autoInitializeUniformUserdata = false;
		// pipeline + ":" + stage name -> index into shaders.
		zy::stl::unordered_map<std::string, std::uint64_t> shaderIndices;

		void initialize(Device& device);
		// Loads one stage for the pipeline name and records it, even when its file cannot be
		// loaded (the shader then has no module). References into `shaders` may move.
		void attachShader(const std::string& filename, VkShaderStageFlagBits stage, const std::string& pipeline = "");
		// Replaces the shader list by these stages of one pipeline name.
		void initializeShaders(const zy::stl::vector<std::pair<std::string, VkShaderStageFlagBits>>& list, const std::string& pipeline = "");

		bool hasShader(const std::string& type, const std::string& pipeline = "") const;
		// Asking for a stage that was never attached is a programming error: logged, the program stops.
		Shader& getShader(const std::string& type, const std::string& pipeline = "");
		const Shader& getShader(const std::string& type, const std::string& pipeline = "") const;

		bool validate();
		// Releases textures, shaders and samplers and empties those lists; aliases release nothing.
		void destroy();

		// The name a stage is recorded under ("unknown" for values outside the engine's table).
		static std::string stageName(VkShaderStageFlagBits stage);
	};
}
