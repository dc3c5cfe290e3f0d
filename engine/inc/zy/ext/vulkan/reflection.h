#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

namespace ext::vulkan {
	// What reflection finds in one SPIR-V stage, keyed the way pipelines and descriptor writes
	// look resources up: textures by binding number, everything else by the name the module gives it
	// (uniform and storage blocks by their block type name, push-constant blocks by instance name).
	struct ShaderDefinition {
		struct Texture {
			std::string name;
			std::uint32_t index = 0;   // position in its reflected list
			std::uint32_t binding = 0;
			std::uint32_t size = 0;    // descriptor count; 0 for a runtime-sized array
			std::uint32_t type = 0;    // VkImageViewType of the image's dimension (1D, 2D, 3D, cube), else 0
		};
		struct InOut {
			std::string name;
			std::uint32_t index = 0;
			std::uint32_t binding = 0;
			std::uint32_t size = 0;
			std::uint32_t type = 0;
		};
		struct Uniform {
			std::string name;
			std::uint32_t index = 0;
			std::uint32_t binding = 0;
			std::uint32_t size = 0;
		};
		struct Storage {
			std::string name;
			std::uint32_t index = 0;
			std::uint32_t binding = 0;
			std::uint32_t size = 0;
		};
		struct AccelerationStructure {
			std::string name;
			std::uint32_t index = 0;
			std::uint32_t binding = 0;
			std::uint32_t size = 0;
		};
		struct PushConstant {
			std::string name;
			std::uint32_t index = 0;   // position in the shader's push-constant buffers
			std::uint32_t binding = 0;
			std::uint32_t size = 0;
		};
		struct SpecializationConstants {
			std::string name;
			std::uint32_t index = 0;   // slot in the specialization data and map entries
			std::string type;          // "int32_t", "uint32_t", "float", "bool", or empty
			bool isUnsigned = false;
			std::uint32_t value = 0;   // compiled default (float bits for "float")
		};

		std::unordered_map<std::uint64_t, Texture> textures;
		std::unordered_map<std::string, InOut> inputs;
		std::unordered_map<std::string, InOut> outputs;
		std::unordered_map<std::string, Uniform> uniforms;
		std::unordered_map<std::string, Storage> storage;
		std::unordered_map<std::string, AccelerationStructure> accelerationStructures;
		std::unordered_map<std::string, PushConstant> pushConstants;
		std::unordered_map<std::string, SpecializationConstants> specializationConstants;
	};

	namespace reflection {
		// The device limits that size uniform and push-constant blocks.
		struct Limits {
			std::uint32_t maxUniformBufferRange = 65536;
			VkDeviceSize minStorageBufferOffsetAlignment = 1;
			std::uint32_t maxPushConstantsSize = 128;
		};
		Limits limitsOf(const VkPhysicalDeviceLimits& limits);

		// Everything a shader keeps from its code, computed without a device.
		struct Result {
			ShaderDefinition definitions;
			std::array<std::uint32_t, 3> workgroup{};
			// Sorted by binding number.
			std::vector<VkDescriptorSetLayoutBinding> bindings;
			std::vector<VkSpecializationMapEntry> specializationMapEntries;
			// One 32-bit default per constant, in constant order.
			std::vector<std::uint32_t> specializationData;
			// Byte size of each push-constant block, in list order.
			std::vector<std::uint32_t> pushConstantSizes;
			// Byte size of each uniform block's buffer, in record index order.
			std::vector<std::uint32_t> uniformSizes;
		};

		// Whether the bytes can be SPIR-V at all: a whole number of 32-bit words, a full header
		// and the magic number. The reason when not, empty when they can.
		std::string checkSpirv(const void* bytes, std::size_t size);

		// Reflects a stage. Bytes that are not valid SPIR-V, or that the reflection library
		// cannot read, give nothing, after an ERROR line naming the file.
		std::optional<Result> reflect(const void* bytes, std::size_t size, VkShaderStageFlagBits stage,
			const Limits& limits, const std::string& filename);
	}
}
