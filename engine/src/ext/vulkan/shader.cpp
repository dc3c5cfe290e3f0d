#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {
	// The whole file, or nothing (with the reason logged) when it cannot be read.
	bool readShaderFile(const std::string& filename, std::string& bytes) {
		// The name comes empty only from the resolver, which refused it and said which and why.
		if (filename.empty()) return false;
		if (!zy::io::within(filename, zy::io::dataRoot())) {
			ZY_LOG_ERROR("Refused shader file outside the data root: {}", filename);
			return false;
		}
		// Through the file layer, which refuses links leading out of the root, files that are
		// not regular (a FIFO would block here) and files past the bound, in the one ERROR line
		// that says why.
		if (!zy::io::readPlain(filename, bytes)) return false;
		if (bytes.empty()) {
			ZY_LOG_ERROR("Empty shader file: {}", filename);
			return false;
		}
		return true;
	}
}

ext::vulkan::Shader::Shader(const Shader& other) : Buffers(other) {
	*this = other;
}

// The assignment moves the buffer list: moving it here first would leave it empty for that.
ext::vulkan::Shader::Shader(Shader&& other) noexcept {
	*this = std::move(other);
}

ext::vulkan::Shader& ext::vulkan::Shader::operator=(const Shader& other) {
	if (this == &other) return *this;
	Buffers::operator=(other);
	device = other.device;
	filename = other.filename;
	module = other.module;
	codeHash = other.codeHash;
	codeSize = other.codeSize;
	descriptor = other.descriptor;
	descriptorSetLayoutBindings = other.descriptorSetLayoutBindings;
	specializationMapEntries = other.specializationMapEntries;
	specializationInfo = other.specializationInfo;
	metadata = other.metadata;
	specializationConstants = other.specializationConstants;
	pushConstants = other.pushConstants;
	uniforms = other.uniforms;
	textures = other.textures;
	relink();
	return *this;
}

ext::vulkan::Shader& ext::vulkan::Shader::operator=(Shader&& other) noexcept {
	if (this == &other) return *this;
	Buffers::operator=(std::move(other));
	device = other.device;
	filename = std::move(other.filename);
	module = other.module;
	codeHash = other.codeHash;
	codeSize = other.codeSize;
	descriptor = other.descriptor;
	descriptorSetLayoutBindings = std::move(other.descriptorSetLayoutBindings);
	specializationMapEntries = std::move(other.specializationMapEntries);
	specializationInfo = other.specializationInfo;
	metadata = std::move(other.metadata);
	specializationConstants = std::move(other.specializationConstants);
	pushConstants = std::move(other.pushConstants);
	uniforms = std::move(other.uniforms);
	textures = std::move(other.textures);
	relink();
	other.relink();
	return *this;
}

void ext::vulkan::Shader::relink() {
	specializationInfo.mapEntryCount = static_cast<std::uint32_t>(specializationMapEntries.size());
	specializationInfo.pMapEntries = specializationMapEntries.empty() ? nullptr : specializationMapEntries.data();
	specializationInfo.dataSize = specializationConstants.size();
	specializationInfo.pData = specializationConstants.initialized() ? specializationConstants.data().data : nullptr;
	descriptor.pSpecializationInfo = &specializationInfo;
}

void ext::vulkan::Shader::initialize(Device& device, const std::string& filename, VkShaderStageFlagBits stage) {
	this->device = &device;
	Buffers::initialize(device);
	this->filename = filename;
	relink();
	// Bindings, buffers and metadata are made again below: kept descriptor writes do not hold.
	descriptorSources::changed();

	std::string bytes;
	if (!readShaderFile(filename, bytes)) return;

	// Reflection reads outside data: it runs (and may refuse the file) before the driver sees the code.
	auto reflected = reflection::reflect(bytes.data(), bytes.size(), stage, reflection::limitsOf(device.properties.limits), filename);
	if (!reflected) return;

	VkShaderModuleCreateInfo moduleInfo{};

	moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
	moduleInfo.codeSize = bytes.size();
	moduleInfo.pCode = reinterpret_cast<const std::uint32_t*>(bytes.data());
	ZY_VK_CHECK(vkCreateShaderModule(device.logicalDevice, &moduleInfo, nullptr, &module));
	codeHash = std::hash<std::string_view>{}(std::string_view(bytes));
	codeSize = bytes.size();

	descriptor = {};

	descriptor.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
	descriptor.stage = stage;
	descriptor.module = module;
	descriptor.pName = "main";

	if (metadata.json.is_null() || metadata.json.is_object()) metadata.json["filename"] = filename;
	else ZY_LOG_ERROR("Shader metadata of {} is not an object; its file name is not recorded", filename);
	metadata.type = "";

	auto& result = *reflected;
	metadata.workgroup = result.workgroup;
	metadata.definitions = std::move(result.definitions);
	descriptorSetLayoutBindings = std::move(result.bindings);

	for (auto size : result.uniformSizes) {
		// A block nobody has written yet reads zeros, not whatever the memory held before.
		if (metadata.autoInitializeUniformBuffers) {
			const zy::stl::vector<std::uint8_t> zeros(size, 0);
			initializeBuffer(zeros.data(), size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, settings::defaultStageBuffers);
		}
		if (metadata.autoInitializeUniformUserdata) uniforms.emplace_back().create(size);
	}
	for (auto size : result.pushConstantSizes) pushConstants.emplace_back().create(size);

	specializationMapEntries = std::move(result.specializationMapEntries);
	if (!result.specializationData.empty())
		specializationConstants.create(result.specializationData.size() * 4, result.specializationData.data());
	relink();
}

void ext::vulkan::Shader::destroy() {
	if (!device) return;
	descriptorSources::changed();
	Buffers::destroy(settings::defaultDeferBufferDestroy);
	if (module) {
		vkDestroyShaderModule(device->logicalDevice, module, nullptr);
		module = VK_NULL_HANDLE;
		descriptor = {};
	}
	// Released by hand: with "auto destruct" off a box's end keeps its block.
	specializationConstants.destroy();
	for (auto& block : uniforms) block.destroy();
	for (auto& block : pushConstants) block.destroy();
	uniforms.clear();
	pushConstants.clear();
	relink();
}
