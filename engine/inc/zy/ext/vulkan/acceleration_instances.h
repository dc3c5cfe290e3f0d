#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <vulkan/vulkan.h>

#include <zy/engine/graph/primitive.h>
#include <zy/ext/vulkan/acceleration_structure.h>
#include <zy/utils/math/matrix.h>

namespace ext::vulkan::acceleration {
	// The top-level instance of one bottom-level structure placed by a model matrix: the matrix's
	// first three rows, the structure's instance as custom index (its low 24 bits), visible to
	// every ray (mask 0xFF), the first hit group, no flags.
	VkAccelerationStructureInstanceKHR packInstance(const pod::Matrix4f& model, const AccelerationStructure& bottom);

	// One instance per bottom-level structure, graphic after graphic, each placed by the model of
	// instances[its instanceID]. A structure whose instance is not in the list is left out (and
	// reported once per call) instead of being read past the list's end.
	std::vector<VkAccelerationStructureInstanceKHR> packInstances(
		const std::vector<const std::vector<AccelerationStructure>*>& bottoms, std::span<const pod::Instance> instances);
}
