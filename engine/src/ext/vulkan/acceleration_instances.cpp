/*
 * Converts bottom-level structures and their model matrices into the instance records a top-level
 * build reads. packInstances() walks the lists in order, matches each structure to an instance by
 * its ID and leaves the conversion to packInstance().
 */
#include <zy/ext/vulkan/acceleration_instances.h>
#include <zy/utils/io/log.h>

VkAccelerationStructureInstanceKHR ext::vulkan::acceleration::packInstance(const pod::Matrix4f& model, const AccelerationStructure& bottom) {
	VkAccelerationStructureInstanceKHR instance{};
	// The model is column-major (element = column * 4 + row); the transform is three rows.
	for (unsigned row = 0; row < 3; ++row)
		for (unsigned column = 0; column < 4; ++column)
			instance.transform.matrix[row][column] = model[static_cast<unsigned char>(column * 4 + row)];
	// The Vulkan field has 24 bits, so higher bits are cut off: 0x1000001 becomes 1.
	instance.instanceCustomIndex = static_cast<std::uint32_t>(bottom.instanceID) & 0xFFFFFFu;
	// With all bits set, any ray whose cull mask is not zero can hit the instance.
	instance.mask = 0xFF;
	instance.instanceShaderBindingTableRecordOffset = 0;
	instance.flags = 0;
	instance.accelerationStructureReference = bottom.deviceAddress;
	return instance;
}

std::vector<VkAccelerationStructureInstanceKHR> ext::vulkan::acceleration::packInstances(
	const std::vector<const std::vector<AccelerationStructure>*>& bottoms, std::span<const pod::Instance> instances) {
	std::vector<VkAccelerationStructureInstanceKHR> packed;
	std::size_t total = 0;
	for (const auto* list : bottoms) total += list ? list->size() : 0;
	packed.reserve(total);

	std::size_t skipped = 0;
	std::uint64_t firstMissing = 0;
	for (const auto* list : bottoms) {
		if (!list) continue;
		for (const auto& bottom : *list) {
			// With three instances and IDs 0, 5, 2 and 7, the structures for 0 and 2 are packed,
			// and one message reports two skipped with 5 as the first.
			if (bottom.instanceID >= instances.size()) {
				if (skipped++ == 0) firstMissing = bottom.instanceID;
				continue;
			}
			packed.push_back(packInstance(instances[bottom.instanceID].model, bottom));
		}
	}
	if (skipped)
		ZY_LOG_ERROR("{} bottom-level structures name instances outside the {} given (first: {}); they are left out of the top level",
			skipped, instances.size(), firstMissing);
	return packed;
}
