/*
 * Merges the descriptor bindings and push constants that a pipeline's shaders declare into one
 * layout, and splits alias names into a name and an index. The layout is built in a fixed order:
 * bindings are merged by number, sorted and held against the device's limits, then pool sizes are
 * summed from the merged list, and push constant ranges are laid out per shader. A conflict or an
 * exceeded limit is logged and clears the layout's valid flag, but the rest is still filled in, so
 * callers must look at the flag. Alias parsing stands apart and shares no state with this.
 */
#include <zy/ext/vulkan/pipeline.h>

#include <algorithm>
#include <array>
#include <limits>

#include <zy/ext/vulkan/material.h>
#include <zy/utils/io/log.h>

namespace {
	// A class of descriptors the device bounds per stage and per set.
	struct DescriptorClass {
		const char* name;
		// Member pointers let one loop read the matching limit from whichever device's limits are
		// passed in.
		std::uint32_t VkPhysicalDeviceLimits::*perStage;
		std::uint32_t VkPhysicalDeviceLimits::*perSet;
		bool (*holds)(VkDescriptorType);
	};

	// Classes overlap: a combined image sampler counts as both a sampler and a sampled image. A
	// type that no class holds, such as an acceleration structure, counts only towards a stage's
	// total resources.
	const std::array<DescriptorClass, 6> descriptorClasses{{
		{"sampler", &VkPhysicalDeviceLimits::maxPerStageDescriptorSamplers, &VkPhysicalDeviceLimits::maxDescriptorSetSamplers,
			[](VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_SAMPLER || type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER; }},
		{"uniform buffer", &VkPhysicalDeviceLimits::maxPerStageDescriptorUniformBuffers, &VkPhysicalDeviceLimits::maxDescriptorSetUniformBuffers,
			[](VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC; }},
		{"storage buffer", &VkPhysicalDeviceLimits::maxPerStageDescriptorStorageBuffers, &VkPhysicalDeviceLimits::maxDescriptorSetStorageBuffers,
			[](VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC; }},
		{"sampled image", &VkPhysicalDeviceLimits::maxPerStageDescriptorSampledImages, &VkPhysicalDeviceLimits::maxDescriptorSetSampledImages,
			[](VkDescriptorType type) {
				return type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER || type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE ||
					type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
			}},
		{"storage image", &VkPhysicalDeviceLimits::maxPerStageDescriptorStorageImages, &VkPhysicalDeviceLimits::maxDescriptorSetStorageImages,
			[](VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER; }},
		{"input attachment", &VkPhysicalDeviceLimits::maxPerStageDescriptorInputAttachments, &VkPhysicalDeviceLimits::maxDescriptorSetInputAttachments,
			[](VkDescriptorType type) { return type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; }},
	}};

	const std::array<VkShaderStageFlagBits, 11> limitedStages{VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
		VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
		VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_ANY_HIT_BIT_KHR, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, VK_SHADER_STAGE_MISS_BIT_KHR,
		VK_SHADER_STAGE_INTERSECTION_BIT_KHR};

	// The device's limits, checked before a layout the driver would refuse is made.
	bool withinLimits(const zy::stl::vector<VkDescriptorSetLayoutBinding>& bindings, const VkPhysicalDeviceLimits& limits, const std::string& label) {
		bool within = true;
		for (VkShaderStageFlagBits stage : limitedStages) {
			std::uint64_t resources = 0;
			for (const auto& kind : descriptorClasses) {
				// Summed in 64 bits, so that adding large 32-bit counts can't wrap round to a
				// value that passes.
				std::uint64_t count = 0;
				for (const auto& binding : bindings)
					if ((binding.stageFlags & stage) && kind.holds(binding.descriptorType)) count += binding.descriptorCount;
				if (count > limits.*kind.perStage) {
					ZY_LOG_ERROR("Pipeline `{}`: the {} stage uses {} {} descriptors, the device allows {}", label, ext::vulkan::Material::stageName(stage), count,
						kind.name, limits.*kind.perStage);
					// The checks go on after a failure, so one run logs each limit that is
					// exceeded.
					within = false;
				}
			}
			// Counted from the bindings, not by adding up the classes: 4 combined image samplers
			// are 4 resources here, though they add 4 to two classes.
			for (const auto& binding : bindings)
				if (binding.stageFlags & stage) resources += binding.descriptorCount;
			if (resources > limits.maxPerStageResources) {
				ZY_LOG_ERROR("Pipeline `{}`: the {} stage uses {} resources, the device allows {}", label, ext::vulkan::Material::stageName(stage), resources,
					limits.maxPerStageResources);
				within = false;
			}
		}
		// The set's totals ignore stages: a binding of 4 seen by the vertex and fragment stages
		// adds 4 to each stage above, but 4 here, not 8.
		for (const auto& kind : descriptorClasses) {
			std::uint64_t count = 0;
			for (const auto& binding : bindings)
				if (kind.holds(binding.descriptorType)) count += binding.descriptorCount;
			if (count > limits.*kind.perSet) {
				ZY_LOG_ERROR("Pipeline `{}`: its set holds {} {} descriptors, the device allows {}", label, count, kind.name, limits.*kind.perSet);
				within = false;
			}
		}
		return within;
	}
}

ext::vulkan::pipeline::Layout ext::vulkan::pipeline::layoutOf(const zy::stl::vector<const Shader*>& shaders, const VkPhysicalDeviceLimits& limits,
	const std::string& label) {
	Layout layout;
	for (const Shader* shader : shaders) {
		for (const auto& binding : shader->descriptorSetLayoutBindings) {
			auto same = std::find_if(layout.bindings.begin(), layout.bindings.end(),
				[&](const VkDescriptorSetLayoutBinding& other) { return other.binding == binding.binding; });
			if (same == layout.bindings.end()) {
				layout.bindings.push_back(binding);
				continue;
			}
			// One resource seen by several stages is one binding visible to all of them.
			if (same->descriptorType != binding.descriptorType || same->descriptorCount != binding.descriptorCount) {
				ZY_LOG_ERROR("Pipeline `{}`: binding {} is declared as type {} count {} and as type {} count {} ({})", label, binding.binding,
					static_cast<int>(same->descriptorType), same->descriptorCount, static_cast<int>(binding.descriptorType), binding.descriptorCount,
					shader->filename);
				// The first declaration stays as it was, without this shader's stage, and the loop
				// goes on to report further conflicts.
				layout.valid = false;
				continue;
			}
			same->stageFlags |= binding.stageFlags;
		}
	}
	// Numbers are unique after merging, so the order no longer depends on that of the shaders.
	std::sort(layout.bindings.begin(), layout.bindings.end(),
		[](const VkDescriptorSetLayoutBinding& a, const VkDescriptorSetLayoutBinding& b) { return a.binding < b.binding; });
	if (!withinLimits(layout.bindings, limits, label)) layout.valid = false;

	for (const auto& binding : layout.bindings) {
		// A runtime array whose count was never set holds nothing; a pool size of 0 is refused.
		if (binding.descriptorCount == 0) continue;
		// Pools are sized by exact type, not by class: two uniform buffers of 1 and 3 descriptors
		// give one entry of 4.
		auto size = std::find_if(layout.poolSizes.begin(), layout.poolSizes.end(),
			[&](const VkDescriptorPoolSize& pool) { return pool.type == binding.descriptorType; });
		if (size == layout.poolSizes.end()) layout.poolSizes.push_back({binding.descriptorType, binding.descriptorCount});
		else size->descriptorCount += binding.descriptorCount;
	}

	for (const Shader* shader : shaders) {
		// Offsets restart for each shader and its blocks follow one another: blocks of 16 and 64
		// bytes start at 0 and 16.
		std::uint32_t offset = 0;
		for (const auto& block : shader->pushConstants) {
			std::uint32_t size = static_cast<std::uint32_t>(block.size());
			// Vulkan refuses a range of size 0, so an empty block takes the device's maximum, as
			// does one larger than that.
			if (size == 0 || size > limits.maxPushConstantsSize) size = limits.maxPushConstantsSize;
			layout.pushConstants.push_back({static_cast<VkShaderStageFlags>(shader->descriptor.stage), offset, size});
			offset += size;
		}
	}
	return layout;
}

// Splits off a trailing index: "lights[12]" gives "lights" and 12, and "a[1][2]" gives "a[1]" and
// 2, as the last bracket is the one searched for. Text that doesn't fit the form comes back whole,
// without an index.
ext::vulkan::pipeline::AliasName ext::vulkan::pipeline::parseAliasName(const std::string& text) {
	AliasName parsed{text, std::nullopt};
	const auto open = text.rfind('[');
	// Needs a name before the bracket and at least one digit inside: "[3]" and "a[]" both stay
	// plain names.
	if (open == std::string::npos || open == 0 || text.size() < open + 3 || text.back() != ']') return parsed;
	const std::string digits = text.substr(open + 1, text.size() - open - 2);
	std::int64_t value = 0;
	for (char c : digits) {
		if (c < '0' || c > '9') return parsed;
		// The value is at most 2147483647 before each step, so the 64-bit product can't overflow
		// before the check below.
		value = value * 10 + (c - '0');
		// Longer numbers than an index can be are no index at all.
		if (value > std::numeric_limits<std::int32_t>::max()) return parsed;
	}
	parsed.name = text.substr(0, open);
	parsed.index = static_cast<std::int32_t>(value);
	return parsed;
}
