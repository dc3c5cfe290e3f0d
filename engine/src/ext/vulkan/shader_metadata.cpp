/*
 * Links the block names in a shader's metadata to the buffers the shader holds and writes data
 * into them. A name gives a record, the record an index, and the index counts the buffers with the
 * matching usage bit, so the order of the buffers must agree with the record indices. The update
 * calls test the name first and then take the same lookup as the buffer getters, which hand out an
 * empty buffer when nothing fits. Beside that, constants and descriptor counts are patched by
 * name, and aliased attachments and buffers are listed and searched.
 */
#include <zy/ext/vulkan/shader.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/said.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

namespace {
	// The k-th buffer of the list that carries the usage bit, where k is the block's record index.
	template <typename BufferList>
	auto* nthWithUsage(BufferList& buffers, VkBufferUsageFlags usage, std::uint32_t k) {
		for (auto& buffer : buffers) {
			if (!(buffer.usage & usage)) continue;
			// The test reads k before lowering it. With usages uniform, storage, uniform and k = 1
			// for uniform, the first buffer lowers k to 0, the second is skipped above without
			// counting, and the third is returned.
			if (k-- == 0) return &buffer;
		}
		// The cast gives both returns the same pointer type, const or not, which the deduced
		// return type needs. The operand of decltype is not evaluated, so an empty list is fine.
		return static_cast<decltype(&buffers[0])>(nullptr);
	}

	// Said once for each shader file and block: the engine asks for its blocks every frame.
	bool firstReport(const std::string& filename, const std::string& block) {
		static zy::io::SaidOnce reported;
		// The zero character keeps the two parts apart: "ab" with "c" and "a" with "bc" would
		// otherwise be one key.
		return reported.first(filename + '\0' + block);
	}

	// Shaders come from the data root: one may lack a block the engine fills, or have it where
	// no buffer was made for it. What the engine would write there then goes nowhere (an empty
	// buffer takes no update), and the shader file is named once.
	template <typename ShaderT>
	std::conditional_t<std::is_const_v<ShaderT>, const ext::vulkan::Buffer&, ext::vulkan::Buffer&> findBuffer(ShaderT& shader, const std::string& name,
		bool uniform) {
		const auto& defs = shader.metadata.definitions;
		const char* kind = uniform ? "uniform" : "storage";
		const bool declared = uniform ? shader.hasUniform(name) : shader.hasStorage(name);
		// at() throws on a missing name, so it is reached only for a declared block; the 0 is a
		// filler that the next line does not use.
		const std::uint32_t index = !declared ? 0 : uniform ? defs.uniforms.at(name).index : defs.storage.at(name).index;
		auto* buffer = declared ? nthWithUsage(shader.buffers, uniform ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, index) : nullptr;
		if (buffer) return *buffer;
		if (firstReport(shader.filename, name)) {
			if (!declared) ZY_LOG_ERROR("Shader {} has no {} block \"{}\", which the engine fills; what it would hold is left out", shader.filename, kind, name);
			else ZY_LOG_ERROR("Shader {}: no buffer was made for its {} block \"{}\"; what it would hold is left out", shader.filename, kind, name);
		}
		// Made anew for each caller: nothing written to it is kept.
		thread_local ext::vulkan::Buffer none;
		// Wipes whatever an earlier caller left in the fields. Two failed lookups on one thread
		// return the same object, so a reference from the first is reset by the second.
		none = ext::vulkan::Buffer{};
		return none;
	}
}

void ext::vulkan::Shader::setSpecializationConstants(const std::unordered_map<std::string, std::uint32_t>& values) {
	auto* data = static_cast<std::uint8_t*>(specializationConstants.data().data);
	for (const auto& [name, record] : metadata.definitions.specializationConstants) {
		auto found = values.find(name);
		// A constant without a given value keeps the bytes it already has.
		if (found == values.end()) continue;
		// The sum is done in 64 bits so that a huge index cannot wrap round and pass. Index 2
		// needs 12 bytes and fills bytes 8 to 11.
		if (!data || (std::uint64_t{record.index} + 1) * 4 > specializationConstants.size()) continue;
		std::memcpy(data + 4 * record.index, &found->second, 4);
	}
}

void ext::vulkan::Shader::setDescriptorCounts(const std::unordered_map<std::string, std::uint32_t>& counts) {
	for (const auto& [binding, texture] : metadata.definitions.textures) {
		auto found = counts.find(texture.name);
		if (found == counts.end()) continue;
		// The name leads to a binding number, and the layout entry with that number takes the
		// count. Vulkan sees it only in a descriptor set layout created from these entries
		// afterwards.
		for (auto& layout : descriptorSetLayoutBindings)
			if (layout.binding == texture.binding) layout.descriptorCount = found->second;
	}
}

void ext::vulkan::Shader::aliasAttachment(const std::string& name, const RenderMode* renderMode, VkImageLayout layout, VkFilter filter) {
	// Appends without looking for the name, so a repeated call leaves two entries.
	metadata.attachments.push_back({name, renderMode, layout, filter});
}

void ext::vulkan::Shader::aliasAttachment(const Metadata::AttachmentDescriptor& descriptor) {
	metadata.attachments.push_back(descriptor);
}

void ext::vulkan::Shader::aliasBuffer(const std::string& name, const Buffer& buffer, const RenderMode* renderMode, std::uint32_t flags) {
	metadata.buffers.push_back({name, buffer.alias(), renderMode, flags});
}

void ext::vulkan::Shader::aliasBuffer(const Metadata::BufferDescriptor& descriptor) {
	metadata.buffers.push_back(descriptor);
}

bool ext::vulkan::Shader::hasAttachment(const std::string& name) const {
	return std::any_of(metadata.attachments.begin(), metadata.attachments.end(), [&](const auto& a) { return a.name == name; });
}

bool ext::vulkan::Shader::hasBuffer(const std::string& name) const {
	return std::any_of(metadata.buffers.begin(), metadata.buffers.end(), [&](const auto& b) { return b.name == name; });
}

bool ext::vulkan::Shader::hasUniform(const std::string& name) const {
	return metadata.definitions.uniforms.contains(name);
}

bool ext::vulkan::Shader::hasStorage(const std::string& name) const {
	return metadata.definitions.storage.contains(name);
}

ext::vulkan::Buffer& ext::vulkan::Shader::getUniformBuffer(const std::string& name) { return findBuffer(*this, name, true); }
const ext::vulkan::Buffer& ext::vulkan::Shader::getUniformBuffer(const std::string& name) const { return findBuffer(*this, name, true); }
ext::vulkan::Buffer& ext::vulkan::Shader::getStorageBuffer(const std::string& name) { return findBuffer(*this, name, false); }
const ext::vulkan::Buffer& ext::vulkan::Shader::getStorageBuffer(const std::string& name) const { return findBuffer(*this, name, false); }

bool ext::vulkan::Shader::updateUniform(const std::string& name, const void* data, std::size_t length) const {
	// An undeclared name ends here with false and no log line. True means that the block is
	// declared; a declared block without a buffer still goes through the empty one.
	if (!hasUniform(name)) return false;
	updateBuffer(data, length, getUniformBuffer(name), settings::defaultStageBuffers);
	return true;
}

bool ext::vulkan::Shader::updateStorage(const std::string& name, const void* data, std::size_t length) const {
	if (!hasStorage(name)) return false;
	updateBuffer(data, length, getStorageBuffer(name), settings::defaultStageBuffers);
	return true;
}

// Pairs the n-th uniform buffer with the n-th entry of uniforms and recreates entries of another
// size. Buffers of 64 and 256 bytes against entries of 64 and 128 leave the first alone, recreate
// the second at 256 and return false. False therefore reports that something was changed here.
bool ext::vulkan::Shader::validate() {
	bool valid = true;
	auto copy = uniforms.begin();
	for (const auto& buffer : buffers) {
		if (copy == uniforms.end()) break;
		if (!(buffer.usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT)) continue;
		if (copy->size() != buffer.size) {
			copy->create(buffer.size);
			valid = false;
		}
		// Moves on only after a uniform buffer; the continue above keeps other buffers from
		// shifting the pairs.
		++copy;
	}
	return valid;
}

zy::PointeredUserdata& ext::vulkan::Shader::getUniform(const std::string& name) {
	ZY_LOG_ERROR("[DEPRECATED] {} {}", filename, name);
	stop();
}

const zy::PointeredUserdata& ext::vulkan::Shader::getUniform(const std::string& name) const {
	ZY_LOG_ERROR("[DEPRECATED] {} {}", filename, name);
	stop();
}
