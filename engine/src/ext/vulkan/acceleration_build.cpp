/*
 * Builds and compacts the bottom-level structures of a geometry, and builds or updates the top
 * level that places them in the scene. buildBottom() turns the request into batches, sizes and
 * places them, builds them with shared scratch memory, then copies them into a tightly packed
 * buffer. buildTop() packs one instance for each bottom structure that has a matching instance,
 * using the device addresses stored by buildBottom(), so the bottoms must be built first. Both
 * keep their results in a Structures object, whose old handles are queued for release when
 * replaced, while destroy() frees them at once.
 */
#include <zy/ext/vulkan/acceleration_build.h>
#include <zy/ext/vulkan/acceleration_instances.h>
#include <zy/ext/vulkan/checkpoint.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/material.h>
#include <zy/ext/vulkan/utilities.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

namespace {
	using ext::vulkan::structure;

	// Vulkan demands the storage usage of a buffer that holds structures, and the build-input
	// usage of one that a build reads vertices, indices or instances from.
	constexpr VkBufferUsageFlags structureUsage =
		VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
	constexpr VkBufferUsageFlags buildInputUsage =
		VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT | VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;

	// The alignment comes back through the struct chained on pNext. It is raised to at least 1, so
	// a driver value of 0 is not passed on as an alignment.
	VkDeviceSize scratchAlignmentOf(ext::vulkan::Device& device) {
		auto structures = structure<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
		auto properties = structure<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
		properties.pNext = &structures;
		vkGetPhysicalDeviceProperties2(device.physicalDevice, &properties);
		return std::max<VkDeviceSize>(structures.minAccelerationStructureScratchOffsetAlignment, 1);
	}

	// Creates a structure as a view into a range of the buffer, which has to outlive the handle.
	// The device address is written to the reference argument, because instances refer to a bottom
	// level by address and not by handle.
	VkAccelerationStructureKHR createStructure(ext::vulkan::Device& device, const ext::vulkan::Buffer& buffer, VkDeviceSize offset,
		VkDeviceSize size, VkAccelerationStructureTypeKHR type, VkDeviceAddress& address) {
		auto info = structure<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
		info.buffer = buffer.buffer;
		info.offset = offset;
		info.size = size;
		info.type = type;
		VkAccelerationStructureKHR handle = VK_NULL_HANDLE;
		ZY_VK_CHECK(ext::vulkan::vkCreateAccelerationStructureKHR(device.logicalDevice, &info, nullptr, &handle));
		auto addressInfo = structure<VkAccelerationStructureDeviceAddressInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR);
		addressInfo.accelerationStructure = handle;
		address = ext::vulkan::vkGetAccelerationStructureDeviceAddressKHR(device.logicalDevice, &addressInfo);
		return handle;
	}

	// The alias first describes the whole buffer and is then narrowed to one structure's range.
	// Note that updateDescriptor takes the size before the offset.
	ext::vulkan::Buffer aliasAt(const ext::vulkan::Buffer& buffer, VkDeviceSize offset, VkDeviceSize size) {
		auto alias = buffer.alias();
		alias.updateDescriptor(size, offset);
		return alias;
	}

	// Builds must have completed before their scratch memory is reused and before compacted sizes
	// are read back, so they are always submitted and waited for at once.
	constexpr bool waitForBuilds = true;
}

// Returns false before touching the structures when the device lacks support, positions are absent
// or 8-bit indices have no CPU copy, so earlier results stay usable.
bool ext::vulkan::acceleration::buildBottom(Device& device, Structures& structures, const BottomRequest& request) {
	if (!accelerationStructure::require(device, "a bottom-level acceleration structure")) return false;
	const auto& source = request.geometry;
	if (source.vertexFormat == VK_FORMAT_UNDEFINED) {
		ZY_LOG_ERROR("A bottom-level acceleration structure needs vertex positions, and the geometry has none; it is not built");
		return false;
	}

	const VkDeviceAddress vertexData = request.vertexBuffer.getAddress();
	VkDeviceAddress indexData = source.indexCount ? request.indexBuffer.getAddress() : 0;
	// Owned here until the build has run: a frame ending meanwhile must not free it.
	Buffer widened;
	if (source.indexCount && indicesWiden(source.indexSize)) {
		if (!request.indexBytes) {
			ZY_LOG_ERROR("8-bit indices without their CPU copy cannot be widened; the bottom level is not built");
			return false;
		}
		// Widening starts at index 0 and not at indexFirst, because batch offsets count from the
		// start of the index data. With indexFirst 30 and indexCount 60, 90 indices are written,
		// and the batch then starts at byte 30 * 2 = 60.
		const auto wide = widenIndices(request.indexBytes, std::size_t{source.indexFirst} + source.indexCount);
		widened = device.createBuffer(wide.data(), wide.size() * sizeof(std::uint16_t), buildInputUsage,
			VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
		indexData = widened.getAddress();
	}
	auto batches = acceleration::batches(source, vertexData, indexData);

	// Only skinned geometry is built with the flag that allows updates, and an update needs a
	// previous structure for each batch. A changed batch count therefore leads to a full build.
	const bool update = !structures.bottom.empty() && structures.bottom.size() == batches.size() && source.skinned;
	auto info = structure<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
	info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
	info.flags = bottomFlags(source.skinned);
	info.geometryCount = 1;

	std::vector<VkDeviceSize> sizes;
	VkDeviceSize scratchSize = 0;
	// This pass only asks for sizes. The batches share one scratch region, so the largest need
	// among them is enough: needs of 4096 and 9000 bytes ask for 9000, not 13096.
	for (auto& batch : batches) {
		info.pGeometries = &batch.geometry;
		info.mode = update ? VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR : VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
		auto size = structure<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
		vkGetAccelerationStructureBuildSizesKHR(device.logicalDevice, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
			&batch.primitives, &size);
		sizes.push_back(size.accelerationStructureSize);
		scratchSize = std::max(scratchSize, update ? size.updateScratchSize : size.buildScratchSize);
	}
	const auto placement = place(sizes);

	// In place when updating into a buffer that still holds every structure; else new structures.
	const bool inPlace = update && structures.blasBuffer.buffer && structures.blasBuffer.size >= placement.total;
	if (!inPlace) {
		structures.blasBuffer.destroy(true);
		structures.blasBuffer = {};
		structures.blasBuffer.initialize(device, 0);
		structures.blasBuffer.initialize(nullptr, placement.total, structureUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
	}

	// One query per batch will receive the compacted size. Queries must be reset before they are
	// written, and resetting from the host keeps that out of the command buffer.
	auto queryInfo = structure<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
	queryInfo.queryType = VK_QUERY_TYPE_ACCELERATION_STRUCTURE_COMPACTED_SIZE_KHR;
	queryInfo.queryCount = static_cast<std::uint32_t>(batches.size());
	VkQueryPool queries = VK_NULL_HANDLE;
	ZY_VK_CHECK(vkCreateQueryPool(device.logicalDevice, &queryInfo, nullptr, &queries));
	vkResetQueryPool(device.logicalDevice, queries, 0, queryInfo.queryCount);

	// The lease locks the shared scratch buffer from here until release(), so another build waits.
	// Its lock is not recursive, and taking a second lease on this thread before the release would
	// deadlock.
	ScratchLease scratch;
	const VkDeviceAddress scratchData = scratch.grow(device, scratchSize, scratchAlignmentOf(device));
	std::vector<AccelerationStructure> built(batches.size());
	auto commandBuffer = device.fetchCommandBuffer(COMPUTE, waitForBuilds);
	for (std::size_t j = 0; j < batches.size(); ++j) {
		auto& record = built[j];
		record.instanceID = batches[j].instanceID;
		record.buffer = aliasAt(structures.blasBuffer, placement.offsets[j], placement.sizes[j]);
		VkAccelerationStructureKHR sourceStructure = VK_NULL_HANDLE;
		// In place, source and destination are the same structure and its address stays valid.
		// Otherwise a new structure is created, and an update still reads the old one as its
		// source.
		if (inPlace) {
			record.handle = structures.bottom[j].handle;
			record.deviceAddress = structures.bottom[j].deviceAddress;
			sourceStructure = record.handle;
		} else {
			record.handle = createStructure(device, structures.blasBuffer, placement.offsets[j], placement.sizes[j],
				VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, record.deviceAddress);
			if (update) sourceStructure = structures.bottom[j].handle;
		}
		info.pGeometries = &batches[j].geometry;
		// A source handle decides the mode: an update must name the structure it refits, while a
		// fresh build has none.
		info.mode = sourceStructure ? VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR : VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
		info.srcAccelerationStructure = sourceStructure;
		info.dstAccelerationStructure = record.handle;
		info.scratchData.deviceAddress = scratchData;
		const auto* range = &batches[j].range;
		device.markCommandBuffer(commandBuffer, pod::Checkpoint::GENERIC, "buildBLAS", ZY_CHECKPOINT_SITE());
		vkCmdBuildAccelerationStructuresKHR(commandBuffer.handle, 1, &info, &range);
		// The property query below reads the structure just built, so the build's writes have to
		// be made visible first.
		auto barrier = structure<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
		barrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
		barrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
		vkCmdPipelineBarrier(commandBuffer.handle, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
			VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &barrier, 0, nullptr, 0, nullptr);
		vkCmdWriteAccelerationStructuresPropertiesKHR(commandBuffer.handle, 1, &record.handle,
			VK_QUERY_TYPE_ACCELERATION_STRUCTURE_COMPACTED_SIZE_KHR, queries, static_cast<std::uint32_t>(j));
	}
	device.flushCommandBuffer(commandBuffer);
	// The flush has waited for the builds, so nothing uses the scratch memory or the widened
	// indices any more. Compaction copies need no scratch, and giving up the lease here lets other
	// builds go on meanwhile.
	scratch.release();
	widened.destroy(false);
	// Structures replaced by new ones may still be traced by this frame's command buffers.
	if (!inPlace)
		for (auto& previous : structures.bottom) accelerationStructure::release(device, previous);

	// Compaction into one tightly packed buffer.
	std::vector<std::uint64_t> compacted(batches.size(), 0);
	// Each result is one 64-bit value, so the stride is 8 bytes. The wait flag makes the call
	// return complete sizes and not partial ones.
	vkGetQueryPoolResults(device.logicalDevice, queries, 0, queryInfo.queryCount, compacted.size() * sizeof(std::uint64_t),
		compacted.data(), sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
	vkDestroyQueryPool(device.logicalDevice, queries, nullptr);
	// The compacted sizes are placed afresh, since the offsets of the first placement belong to
	// the larger structures.
	const auto packed = place({compacted.begin(), compacted.end()});
	Buffer compactBuffer;
	compactBuffer.initialize(device, 0);
	compactBuffer.initialize(nullptr, packed.total, structureUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);

	std::vector<AccelerationStructure> compact(batches.size());
	auto copyBuffer = device.fetchCommandBuffer(COMPUTE, waitForBuilds);
	for (std::size_t j = 0; j < batches.size(); ++j) {
		auto& record = compact[j];
		record.instanceID = built[j].instanceID;
		record.buffer = aliasAt(compactBuffer, packed.offsets[j], packed.sizes[j]);
		// A compacting copy writes into another structure, so each batch gets a new handle and a
		// new address. Any top level that was built with the old addresses has to be built again.
		record.handle = createStructure(device, compactBuffer, packed.offsets[j], packed.sizes[j],
			VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, record.deviceAddress);
		auto copy = structure<VkCopyAccelerationStructureInfoKHR>(VK_STRUCTURE_TYPE_COPY_ACCELERATION_STRUCTURE_INFO_KHR);
		copy.src = built[j].handle;
		copy.dst = record.handle;
		copy.mode = VK_COPY_ACCELERATION_STRUCTURE_MODE_COMPACT_KHR;
		device.markCommandBuffer(copyBuffer, pod::Checkpoint::GENERIC, "copyBLAS", ZY_CHECKPOINT_SITE());
		vkCmdCopyAccelerationStructureKHR(copyBuffer.handle, &copy);
	}
	device.flushCommandBuffer(copyBuffer);
	// The copies have finished, but the uncompacted handles go through the deferred release, as
	// in-place ones may already be in use by recorded work.
	for (auto& record : built) accelerationStructure::release(device, record);
	// After the swap compactBuffer holds the uncompacted memory, so the destroy call drops that
	// and not the packed result.
	structures.blasBuffer.swap(compactBuffer);
	compactBuffer.destroy(true);
	structures.bottom = std::move(compact);
	return true;
}

// Updates the top level in place when it exists and its buffer is large enough, and otherwise
// creates a new one. The optional created flag tells the caller that the handle and address have
// changed, so whatever refers to the old ones must be refreshed.
bool ext::vulkan::acceleration::buildTop(Device& device, Structures& structures,
	const std::vector<const std::vector<AccelerationStructure>*>& bottoms, std::span<const pod::Instance> instances, bool* created) {
	// Cleared first, so that an early return reports no new structure.
	if (created) *created = false;
	if (!accelerationStructure::require(device, "a top-level acceleration structure")) return false;
	// Two records are made, and this function works on the first alone.
	if (structures.top.empty()) structures.top.resize(2);
	auto& record = structures.top[0];
	const bool builtBefore = record.handle != VK_NULL_HANDLE;

	const auto packed = packInstances(bottoms, instances);
	// A Vulkan buffer cannot have size zero, so an empty scene still asks for 16 bytes. An
	// instance takes 64 bytes, so three of them need 192.
	const VkDeviceSize instanceBytes = std::max<VkDeviceSize>(packed.size() * sizeof(VkAccelerationStructureInstanceKHR), 16);
	if (structures.tlasInstance.buffer) structures.tlasInstance.update(packed.data(), instanceBytes, false);
	else {
		// Vulkan wants the address of a plain instance array aligned to 16 bytes.
		structures.tlasInstance.initialize(device, 16);
		structures.tlasInstance.initialize(packed.data(), instanceBytes, buildInputUsage,
			VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, false);
	}
	// The upload may have moved the data to another buffer, so the stored address is cleared
	// before getAddress() is asked below.
	structures.tlasInstance.deviceAddress = 0;

	auto geometry = structure<VkAccelerationStructureGeometryKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR);
	geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
	geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
	geometry.geometry.instances.arrayOfPointers = VK_FALSE;
	geometry.geometry.instances.data.deviceAddress = structures.tlasInstance.getAddress();

	auto info = structure<VkAccelerationStructureBuildGeometryInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR);
	info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
	info.flags = VK_BUILD_ACCELERATION_STRUCTURE_ALLOW_UPDATE_BIT_KHR | VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
	// This mode is provisional: the size query needs one, and the branch for a new buffer below
	// turns it back into a build.
	info.mode = builtBefore ? VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR : VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
	info.geometryCount = 1;
	info.pGeometries = &geometry;
	const auto count = static_cast<std::uint32_t>(packed.size());
	auto size = structure<VkAccelerationStructureBuildSizesInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR);
	vkGetAccelerationStructureBuildSizesKHR(device.logicalDevice, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info, &count, &size);

	VkAccelerationStructureKHR sourceStructure = VK_NULL_HANDLE;
	if (builtBefore && structures.tlasBuffer.buffer && structures.tlasBuffer.size >= size.accelerationStructureSize) {
		sourceStructure = record.handle;
	} else {
		structures.tlasBuffer.destroy(true);
		structures.tlasBuffer = {};
		structures.tlasBuffer.initialize(device, 0);
		structures.tlasBuffer.initialize(nullptr, size.accelerationStructureSize, structureUsage, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
		// The record is a reference into structures.top, so its old handle is copied out before
		// being overwritten; otherwise it could not be released.
		AccelerationStructure previous = record;
		record = {};
		record.buffer = structures.tlasBuffer.alias();
		record.handle = createStructure(device, structures.tlasBuffer, 0, size.accelerationStructureSize,
			VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, record.deviceAddress);
		// A larger top level is built anew: an update cannot grow the instance count it was built for.
		info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
		accelerationStructure::release(device, previous);
		if (created) *created = true;
	}
	info.srcAccelerationStructure = sourceStructure;
	info.dstAccelerationStructure = record.handle;

	ScratchLease scratch;
	// The mode is read only now, since the branch above may have changed it from update to build,
	// which has its own scratch need. The lease lasts until the function returns, after the flush
	// has waited for the build.
	info.scratchData.deviceAddress = scratch.grow(device,
		info.mode == VK_BUILD_ACCELERATION_STRUCTURE_MODE_UPDATE_KHR ? size.updateScratchSize : size.buildScratchSize, scratchAlignmentOf(device));
	// For instance geometry the primitive count is the number of instances.
	const VkAccelerationStructureBuildRangeInfoKHR range{count, 0, 0, 0};
	const auto* ranges = &range;
	auto commandBuffer = device.fetchCommandBuffer(COMPUTE, waitForBuilds);
	device.markCommandBuffer(commandBuffer, pod::Checkpoint::GENERIC, "buildTLAS", ZY_CHECKPOINT_SITE());
	vkCmdBuildAccelerationStructuresKHR(commandBuffer.handle, 1, &info, &ranges);
	device.flushCommandBuffer(commandBuffer);
	return true;
}

// Does nothing and returns false when the material already has a ray generation shader for this
// pipeline, which keeps custom shaders in place. Otherwise it attaches the three default stages
// and returns true.
bool ext::vulkan::acceleration::attachDefaultShaders(Material& material, const Buffer& tlasBuffer) {
	const auto& pipeline = settings::pipelines::names::rt;
	if (material.hasShader("ray:gen", pipeline)) return false;
	material.attachShader(zy::io::inRoot("shaders/raytrace/shader.ray-gen.spv"), VK_SHADER_STAGE_RAYGEN_BIT_KHR, pipeline);
	material.attachShader(zy::io::inRoot("shaders/raytrace/shader.ray-miss.spv"), VK_SHADER_STAGE_MISS_BIT_KHR, pipeline);
	material.attachShader(zy::io::inRoot("shaders/raytrace/shader.ray-hit-closest.spv"), VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, pipeline);
	// Attaching is checked before the shader is fetched. Only the ray generation stage gets the
	// alias of the top-level buffer.
	if (material.hasShader("ray:gen", pipeline)) material.getShader("ray:gen", pipeline).buffers.push_back(tlasBuffer.alias());
	return true;
}

// Handles are destroyed at once and not queued, so the GPU must be done with them. They go before
// the buffers they live in. The top records stay in the list but are reset to a null handle, so a
// later buildTop() starts with a full build.
void ext::vulkan::acceleration::destroy(Device& device, Structures& structures) {
	for (auto& record : structures.bottom) accelerationStructure::destroy(device, record);
	for (auto& record : structures.top) accelerationStructure::destroy(device, record);
	structures.bottom.clear();
	structures.blasBuffer.destroy(false);
	structures.tlasBuffer.destroy(false);
	structures.tlasInstance.destroy(false);
}
