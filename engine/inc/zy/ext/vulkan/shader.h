#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/ext/vulkan/buffer.h>
#include <zy/ext/vulkan/descriptor_sources.h>
#include <zy/ext/vulkan/reflection.h>
#include <zy/ext/vulkan/texture.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/userdata/pointered.h>

namespace ext::vulkan {
	struct Device;
	class RenderMode;

	// One SPIR-V stage: its module, its stage description and everything reflection found in it,
	// plus the shader's own uniform buffers (the inherited list) and CPU-side blocks. A plain
	// record: the destructor frees CPU memory only, `destroy` the GPU objects. The record points
	// into itself (stage description -> specialization info -> map entries and data): whoever
	// copies or moves one calls `relink` on the copy.
	struct Shader : public Buffers {
		struct Metadata {
			using Definition = ShaderDefinition;

			// Makes a reflected image binding read a render mode's attachment of that name.
			struct AttachmentDescriptor {
				std::string name;
				const RenderMode* renderMode = nullptr; // null: the mode the descriptors are written for
				VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
				VkFilter filter = VK_FILTER_NEAREST;
			};
			// Makes a reflected buffer binding read an outside buffer (or the render mode's of that name).
			struct BufferDescriptor {
				std::string name;
				Buffer buffer;
				const RenderMode* renderMode = nullptr;
				std::uint32_t flags = 0;
			};

			zy::Serializer json;
			std::string pipeline;
			std::string type;
			bool autoInitializeUniformBuffers = true;
			bool autoInitializeUniformUserdata = false;
			Definition definitions;
			std::array<std::uint32_t, 3> workgroup{};
			std::vector<AttachmentDescriptor> attachments;
			std::vector<BufferDescriptor> buffers;
		};

		Device* device = nullptr;
		std::string filename;
		VkShaderModule module = VK_NULL_HANDLE;
		// A hash of the module's code and its size: alike pipelines are told apart by what their
		// modules hold, not by the modules, which every graphic makes for itself.
		std::uint64_t codeHash = 0;
		std::uint64_t codeSize = 0;
		VkPipelineShaderStageCreateInfo descriptor{};
		std::vector<VkDescriptorSetLayoutBinding> descriptorSetLayoutBindings;
		std::vector<VkSpecializationMapEntry> specializationMapEntries;
		VkSpecializationInfo specializationInfo{};
		Metadata metadata;
		zy::PointeredUserdata specializationConstants;
		std::vector<zy::PointeredUserdata> pushConstants;
		std::vector<zy::PointeredUserdata> uniforms;
		std::vector<Texture2D> textures;
		[[no_unique_address]] descriptorSources::Mark mark;

		// Reads, checks and reflects the file, then creates the module and the uniform buffers.
		// A file that is missing, empty, outside the data root or not valid SPIR-V is logged at
		// ERROR and leaves the shader without a module (`valid()` false).
		void initialize(Device& device, const std::string& filename, VkShaderStageFlagBits stage);
		// Releases the module, the uniform buffers and the CPU-side blocks; keeps the reflection.
		void destroy();
		// Whether the stage has a module pipelines can use.
		bool valid() const { return module != VK_NULL_HANDLE; }
		// Points the stage description and the specialization info at this record's own storage.
		void relink();

		// Specialization values by constant name; unknown names are ignored.
		void setSpecializationConstants(const std::unordered_map<std::string, std::uint32_t>& values);
		// Descriptor counts by texture name (runtime-sized arrays reflect a count of 0).
		void setDescriptorCounts(const std::unordered_map<std::string, std::uint32_t>& counts);

		void aliasAttachment(const std::string& name, const RenderMode* renderMode = nullptr,
			VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED, VkFilter filter = VK_FILTER_NEAREST);
		void aliasAttachment(const Metadata::AttachmentDescriptor& descriptor);
		void aliasBuffer(const std::string& name, const Buffer& buffer, const RenderMode* renderMode = nullptr,
			std::uint32_t flags = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
		void aliasBuffer(const Metadata::BufferDescriptor& descriptor);
		bool hasAttachment(const std::string& name) const;
		bool hasBuffer(const std::string& name) const;

		bool hasUniform(const std::string& name) const;
		bool hasStorage(const std::string& name) const;
		// The block's own buffer; a block the shader lacks, or one without a buffer, is a
		// programming error (logged, the program stops).
		Buffer& getUniformBuffer(const std::string& name);
		const Buffer& getUniformBuffer(const std::string& name) const;
		Buffer& getStorageBuffer(const std::string& name);
		const Buffer& getStorageBuffer(const std::string& name) const;
		// Uploads into the block's buffer; false when the shader has no such block.
		bool updateUniform(const std::string& name, const void* data, std::size_t length) const;
		bool updateStorage(const std::string& name, const void* data, std::size_t length) const;
		// Re-sizes CPU-side uniform copies that no longer match their buffers; true when none had to be.
		bool validate();
		// Retired: logs and stops the program.
		zy::PointeredUserdata& getUniform(const std::string& name);
		const zy::PointeredUserdata& getUniform(const std::string& name) const;

		Shader() = default;
		Shader(const Shader& other);
		Shader(Shader&& other) noexcept;
		Shader& operator=(const Shader& other);
		Shader& operator=(Shader&& other) noexcept;
		~Shader() = default;
	};
}
