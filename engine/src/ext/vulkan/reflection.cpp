/*
 * Reads a compiled shader's bindings, block sizes, push constants and specialization constants out
 * of its SPIR-V. The bytes pass three gates in order: checkSpirv looks at size and magic number,
 * the validator at the whole module, and only then does reflectInto query it through SPIRV-Cross.
 * A failure at any gate is logged with the file name and yields no result at all, never a partial
 * one.
 */
#include <zy/ext/vulkan/reflection.h>
#include <zy/utils/io/log.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include <spirv_cross.hpp>
#include <spirv-tools/libspirv.hpp>

namespace {
	constexpr std::uint32_t spirvMagic = 0x07230203;
	// Magic number, version, generator, id bound and schema, 20 bytes in all.
	constexpr std::size_t spirvHeaderWords = 5;

	using SpirvCompiler = spirv_cross::Compiler;
	using SpirvResources = spirv_cross::SmallVector<spirv_cross::Resource>;

	// The descriptor count of a resource: its first array dimension, 1 when it is no array, 0 when
	// runtime-sized. A dimension given by a specialization constant holds the constant's id, not a
	// count: the constant's compiled default is the count (0 when it has none we can read).
	std::uint32_t reflectedCount(const SpirvCompiler& compiler, const spirv_cross::SPIRType& type) {
		if (type.array.empty()) return 1;
		// A false literal flag means that array[0] is an id to look up; used as a count, it would
		// give an arbitrary number.
		if (!type.array_size_literal.empty() && !type.array_size_literal[0]) {
			try {
				return compiler.get_constant(type.array[0]).scalar();
			} catch (const std::exception&) {
				return 0;
			}
		}
		return type.array[0];
	}

	std::uint32_t viewTypeOf(const spirv_cross::SPIRType& type) {
		switch (type.image.dim) {
			case spv::Dim1D: return VK_IMAGE_VIEW_TYPE_1D;
			case spv::Dim2D: return VK_IMAGE_VIEW_TYPE_2D;
			case spv::Dim3D: return VK_IMAGE_VIEW_TYPE_3D;
			case spv::DimCube: return VK_IMAGE_VIEW_TYPE_CUBE;
			// Zero is also the value of VK_IMAGE_VIEW_TYPE_1D, so readers cannot tell these
			// dimensions from 1-D.
			default: return 0;
		}
	}

	// Sizes too large for 32 bits stop at the maximum; a plain cast would wrap them to a small
	// number.
	std::uint32_t clampTo32(std::size_t value) {
		return static_cast<std::uint32_t>(std::min<std::size_t>(value, UINT32_MAX));
	}

	void reflectInto(const SpirvCompiler& compiler, VkShaderStageFlagBits stage, const ext::vulkan::reflection::Limits& limits,
		ext::vulkan::reflection::Result& out) {
		auto resources = compiler.get_shader_resources();
		auto& defs = out.definitions;

		// The x, y and z of the shader's local size.
		for (std::uint32_t i = 0; i < 3; ++i) out.workgroup[i] = compiler.get_execution_mode_argument(spv::ExecutionModeLocalSize, i);

		// Appends one layout binding visible to this stage alone and returns a copy, from which
		// the callers take the number and count for their own records.
		auto addBinding = [&](const spirv_cross::Resource& resource, VkDescriptorType descriptorType) {
			const auto& type = compiler.get_type(resource.type_id);
			VkDescriptorSetLayoutBinding binding{};
			binding.binding = compiler.get_decoration(resource.id, spv::DecorationBinding);
			binding.descriptorType = descriptorType;
			binding.descriptorCount = reflectedCount(compiler, type);
			binding.stageFlags = stage;
			out.bindings.push_back(binding);
			return binding;
		};
		auto addTextures = [&](const SpirvResources& list, VkDescriptorType descriptorType) {
			for (std::uint32_t index = 0; index < list.size(); ++index) {
				auto binding = addBinding(list[index], descriptorType);
				// Keyed by binding number, unlike the other definitions, which go by name. The
				// index counts within one kind of image, so it starts at 0 again for each of the
				// three calls below.
				defs.textures[binding.binding] = {list[index].name, index, binding.binding, binding.descriptorCount,
					viewTypeOf(compiler.get_type(list[index].type_id))};
			}
		};

		addTextures(resources.sampled_images, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
		addTextures(resources.separate_images, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
		addTextures(resources.storage_images, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
		for (const auto& resource : resources.separate_samplers) addBinding(resource, VK_DESCRIPTOR_TYPE_SAMPLER);
		for (const auto& resource : resources.subpass_inputs) addBinding(resource, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT);

		for (std::uint32_t index = 0; index < resources.uniform_buffers.size(); ++index) {
			const auto& resource = resources.uniform_buffers[index];
			auto binding = addBinding(resource, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
			std::size_t size = compiler.get_declared_struct_size(compiler.get_type(resource.base_type_id));
			// The binding is already in the layout; a block of size zero just gets no definition
			// and no entry in uniformSizes.
			if (size == 0) continue;
			// A block larger than the device can bind in one range is cut down to that range.
			size = std::min<std::size_t>(size, limits.maxUniformBufferRange);
			// The remainder against the offset alignment is added once, as buffers have always been sized.
			if (limits.minStorageBufferOffsetAlignment) size += size % limits.minStorageBufferOffsetAlignment;
			defs.uniforms[resource.name] = {resource.name, index, binding.binding, clampTo32(size)};
		}
		for (std::uint32_t index = 0; index < resources.storage_buffers.size(); ++index) {
			const auto& resource = resources.storage_buffers[index];
			auto binding = addBinding(resource, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
			// Storage blocks are recorded with size 0, as are acceleration structures; neither has
			// its size read here.
			defs.storage[resource.name] = {resource.name, index, binding.binding, 0};
		}
		for (std::uint32_t index = 0; index < resources.acceleration_structures.size(); ++index) {
			const auto& resource = resources.acceleration_structures[index];
			auto binding = addBinding(resource, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);
			defs.accelerationStructures[resource.name] = {resource.name, index, binding.binding, 0};
		}

		std::vector<const ext::vulkan::ShaderDefinition::Uniform*> uniforms;
		for (const auto& [name, record] : defs.uniforms) uniforms.push_back(&record);
		// The definitions are stored by name, so the sizes are put back into the order the module
		// lists its blocks: "b" at index 0 comes before "a" at index 1. The pointers hold because
		// the map does not change in between.
		std::sort(uniforms.begin(), uniforms.end(), [](auto* a, auto* b) { return a->index < b->index; });
		for (auto* record : uniforms) out.uniformSizes.push_back(record->size);

		for (std::uint32_t index = 0; index < resources.stage_inputs.size(); ++index) {
			const auto& resource = resources.stage_inputs[index];
			defs.inputs[resource.name] = {resource.name, index, compiler.get_decoration(resource.id, spv::DecorationBinding), 0, 0};
		}
		for (std::uint32_t index = 0; index < resources.stage_outputs.size(); ++index) {
			const auto& resource = resources.stage_outputs[index];
			defs.outputs[resource.name] = {resource.name, index, compiler.get_decoration(resource.id, spv::DecorationBinding), 0, 0};
		}

		for (const auto& resource : resources.push_constant_buffers) {
			std::size_t size = compiler.get_declared_struct_size(compiler.get_type(resource.base_type_id));
			if (size == 0) continue;
			// Rounds up to whole 4-byte words, as Vulkan requires of push constant ranges: 13
			// becomes 16 and 16 stays 16.
			size = (size + 3) / 4 * 4;
			size = std::min<std::size_t>(size, limits.maxPushConstantsSize);
			// Taken before the push, so it is the position in pushConstantSizes. Skipped blocks
			// use up no index.
			auto index = static_cast<std::uint32_t>(out.pushConstantSizes.size());
			out.pushConstantSizes.push_back(clampTo32(size));
			defs.pushConstants[resource.name] = {resource.name, index, compiler.get_decoration(resource.id, spv::DecorationBinding),
				clampTo32(size)};
		}

		auto constants = compiler.get_specialization_constants();
		for (std::uint32_t i = 0; i < constants.size(); ++i) {
			const auto& constant = compiler.get_constant(constants[i].id);
			const auto& type = compiler.get_type(constant.constant_type);
			ext::vulkan::ShaderDefinition::SpecializationConstants record;
			record.name = compiler.get_name(constants[i].id);
			record.index = i;
			// Numbers are typed only when they are 32-bit scalars; vectors and other widths keep
			// an empty type. Booleans need no such test.
			const bool word = type.width == 32 && type.vecsize == 1 && type.columns == 1;
			switch (type.basetype) {
				case spirv_cross::SPIRType::Int: if (word) record.type = "int32_t"; break;
				case spirv_cross::SPIRType::UInt: if (word) { record.type = "uint32_t"; record.isUnsigned = true; } break;
				case spirv_cross::SPIRType::Float: if (word) record.type = "float"; break;
				case spirv_cross::SPIRType::Boolean: record.type = "bool"; break;
				default: break;
			}
			// The compiled default. Booleans are stored as a full word of 0 or 1, the form Vulkan
			// expects for them.
			if (!record.type.empty()) record.value = record.type == "bool" ? (constant.scalar() ? 1u : 0u) : constant.scalar();
			// Each constant has its own 4-byte slot, so constant i starts at byte 4 * i: the third
			// one is at 8. The map entry and the value below must be added together, for untyped
			// constants too, or later offsets would point at the wrong value.
			out.specializationMapEntries.push_back({constants[i].constant_id, 4 * i, 4});
			out.specializationData.push_back(record.value);
			defs.specializationConstants[record.name] = record;
		}

		// The bindings were gathered kind by kind and are put in order of number here; equal
		// numbers keep the order they were added in.
		std::stable_sort(out.bindings.begin(), out.bindings.end(), [](const auto& a, const auto& b) { return a.binding < b.binding; });
	}
}

ext::vulkan::reflection::Limits ext::vulkan::reflection::limitsOf(const VkPhysicalDeviceLimits& limits) {
	return {limits.maxUniformBufferRange, limits.minStorageBufferOffsetAlignment, limits.maxPushConstantsSize};
}

// Gives the reason for refusing the bytes, or an empty string when they pass. The order matters:
// 18 bytes fail as a broken word, 16 as too short, and the magic number is read only once there is
// enough to read.
std::string ext::vulkan::reflection::checkSpirv(const void* bytes, std::size_t size) {
	if (!bytes || size == 0) return "the file is empty";
	if (size % 4) return fmt::format("{} bytes are not a whole number of 32-bit words", size);
	if (size < spirvHeaderWords * 4) return fmt::format("{} bytes are shorter than a SPIR-V header", size);
	std::uint32_t magic = 0;
	// Copied because the bytes may not be aligned for a 32-bit read. A module in the other byte
	// order fails the comparison.
	std::memcpy(&magic, bytes, 4);
	if (magic != spirvMagic) return fmt::format("magic number {:#010x} is not SPIR-V", magic);
	return "";
}

std::optional<ext::vulkan::reflection::Result> ext::vulkan::reflection::reflect(const void* bytes, std::size_t size,
	VkShaderStageFlagBits stage, const Limits& limits, const std::string& filename) {
	if (auto reason = checkSpirv(bytes, size); !reason.empty()) {
		ZY_LOG_ERROR("Not a SPIR-V shader: {}: {}", filename, reason);
		return std::nullopt;
	}
	std::vector<std::uint32_t> words(size / 4);
	// Both libraries take 32-bit words, and the check above made the size a multiple of 4, so the
	// copy fills the vector exactly.
	std::memcpy(words.data(), bytes, size);

	// The reflection library trusts its input and reads out of bounds on malformed modules: only
	// modules the validator accepts under Vulkan's rules (explicit block layouts among them) reach it.
	std::string diagnostic;
	spvtools::SpirvTools validator(SPV_ENV_VULKAN_1_3);
	validator.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
		// Keeps the first line of the first message only; without a line break, find returns npos
		// and substr takes it all.
		if (diagnostic.empty() && message) diagnostic = std::string(message).substr(0, std::string_view(message).find('\n'));
	});
	if (!validator.Validate(words)) {
		ZY_LOG_ERROR("Not a valid SPIR-V shader: {}: {}", filename, diagnostic);
		return std::nullopt;
	}
	// SPIRV-Cross reports what it cannot handle by throwing. The result is local to the block, so
	// a half-filled one is dropped.
	try {
		SpirvCompiler compiler(std::move(words));
		Result result;
		reflectInto(compiler, stage, limits, result);
		return result;
	} catch (const std::exception& error) {
		ZY_LOG_ERROR("Cannot reflect shader {}: {}", filename, error.what());
		return std::nullopt;
	}
}
