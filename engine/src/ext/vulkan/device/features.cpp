/*
 * Turns feature names from the settings into set flags in the Vulkan feature structures, and
 * reports the core flags as JSON. Two constant tables pair each member's name with a pointer to
 * that member, so one template can serve both structures. A request passes from the settings list
 * through a table to the supported structure, and sets the flag in the enabled structure if the
 * device offers it. The report walks the core table again, reading both structures without
 * changing them. The supported structures have to be filled in before the enabling functions run,
 * and the report shows requested features once enabling is done.
 */
#include <zy/ext/vulkan/device/features.h>

#include <array>
#include <cstddef>
#include <string_view>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>

namespace {
	// One table row. The structure is a template parameter because a pointer to member is tied to
	// its class, so the core and 1.2 tables need distinct row types.
	template <typename Structure>
	struct FeatureName {
		std::string_view name;
		// Names a field rather than an address, so the same row reads the supported structure and
		// writes the enabled one through the .* operator.
		VkBool32 Structure::*member;
	};

// Builds the name and the pointer from a single token, so the two can't drift apart:
// geometryShader gives "geometryShader" and &VkPhysicalDeviceFeatures::geometryShader. A misspelt
// member fails to compile instead of becoming a name that matches nothing.
#define ZY_FEATURE(structure, member) FeatureName<structure>{#member, &structure::member}
	// Every member of the core structure, in declaration order.
	constexpr std::array<FeatureName<VkPhysicalDeviceFeatures>, 55> coreFeatures{{
		ZY_FEATURE(VkPhysicalDeviceFeatures, robustBufferAccess),
		ZY_FEATURE(VkPhysicalDeviceFeatures, fullDrawIndexUint32),
		ZY_FEATURE(VkPhysicalDeviceFeatures, imageCubeArray),
		ZY_FEATURE(VkPhysicalDeviceFeatures, independentBlend),
		ZY_FEATURE(VkPhysicalDeviceFeatures, geometryShader),
		ZY_FEATURE(VkPhysicalDeviceFeatures, tessellationShader),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sampleRateShading),
		ZY_FEATURE(VkPhysicalDeviceFeatures, dualSrcBlend),
		ZY_FEATURE(VkPhysicalDeviceFeatures, logicOp),
		ZY_FEATURE(VkPhysicalDeviceFeatures, multiDrawIndirect),
		ZY_FEATURE(VkPhysicalDeviceFeatures, drawIndirectFirstInstance),
		ZY_FEATURE(VkPhysicalDeviceFeatures, depthClamp),
		ZY_FEATURE(VkPhysicalDeviceFeatures, depthBiasClamp),
		ZY_FEATURE(VkPhysicalDeviceFeatures, fillModeNonSolid),
		ZY_FEATURE(VkPhysicalDeviceFeatures, depthBounds),
		ZY_FEATURE(VkPhysicalDeviceFeatures, wideLines),
		ZY_FEATURE(VkPhysicalDeviceFeatures, largePoints),
		ZY_FEATURE(VkPhysicalDeviceFeatures, alphaToOne),
		ZY_FEATURE(VkPhysicalDeviceFeatures, multiViewport),
		ZY_FEATURE(VkPhysicalDeviceFeatures, samplerAnisotropy),
		ZY_FEATURE(VkPhysicalDeviceFeatures, textureCompressionETC2),
		ZY_FEATURE(VkPhysicalDeviceFeatures, textureCompressionASTC_LDR),
		ZY_FEATURE(VkPhysicalDeviceFeatures, textureCompressionBC),
		ZY_FEATURE(VkPhysicalDeviceFeatures, occlusionQueryPrecise),
		ZY_FEATURE(VkPhysicalDeviceFeatures, pipelineStatisticsQuery),
		ZY_FEATURE(VkPhysicalDeviceFeatures, vertexPipelineStoresAndAtomics),
		ZY_FEATURE(VkPhysicalDeviceFeatures, fragmentStoresAndAtomics),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderTessellationAndGeometryPointSize),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderImageGatherExtended),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageImageExtendedFormats),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageImageMultisample),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageImageReadWithoutFormat),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageImageWriteWithoutFormat),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderUniformBufferArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderSampledImageArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageBufferArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderStorageImageArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderClipDistance),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderCullDistance),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderFloat64),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderInt64),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderInt16),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderResourceResidency),
		ZY_FEATURE(VkPhysicalDeviceFeatures, shaderResourceMinLod),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseBinding),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidencyBuffer),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidencyImage2D),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidencyImage3D),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidency2Samples),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidency4Samples),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidency8Samples),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidency16Samples),
		ZY_FEATURE(VkPhysicalDeviceFeatures, sparseResidencyAliased),
		ZY_FEATURE(VkPhysicalDeviceFeatures, variableMultisampleRate),
		ZY_FEATURE(VkPhysicalDeviceFeatures, inheritedQueries),
	}};
	// Every member of the Vulkan 1.2 structure but its type and chain pointer.
	constexpr std::array<FeatureName<VkPhysicalDeviceVulkan12Features>, 47> vulkan12Features{{
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, drawIndirectCount),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, storageBuffer8BitAccess),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, uniformAndStorageBuffer8BitAccess),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, storagePushConstant8),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderBufferInt64Atomics),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderSharedInt64Atomics),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderFloat16),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderInt8),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderInputAttachmentArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderUniformTexelBufferArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderStorageTexelBufferArrayDynamicIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderUniformBufferArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderSampledImageArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderStorageBufferArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderStorageImageArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderInputAttachmentArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderUniformTexelBufferArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderStorageTexelBufferArrayNonUniformIndexing),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingUniformBufferUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingSampledImageUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingStorageImageUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingStorageBufferUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingUniformTexelBufferUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingStorageTexelBufferUpdateAfterBind),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingUpdateUnusedWhilePending),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingPartiallyBound),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, descriptorBindingVariableDescriptorCount),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, runtimeDescriptorArray),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, samplerFilterMinmax),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, scalarBlockLayout),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, imagelessFramebuffer),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, uniformBufferStandardLayout),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderSubgroupExtendedTypes),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, separateDepthStencilLayouts),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, hostQueryReset),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, timelineSemaphore),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, bufferDeviceAddress),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, bufferDeviceAddressCaptureReplay),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, bufferDeviceAddressMultiDevice),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, vulkanMemoryModel),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, vulkanMemoryModelDeviceScope),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, vulkanMemoryModelAvailabilityVisibilityChains),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderOutputViewportIndex),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, shaderOutputLayer),
		ZY_FEATURE(VkPhysicalDeviceVulkan12Features, subgroupBroadcastDynamicId),
	}};
#undef ZY_FEATURE

	// The core structure consists solely of 4-byte VkBool32 members, so its size gives their
	// number: 55 rows times 4 is 220 bytes. Headers with a different number of members stop the
	// build here; the table and its declared length then have to change together.
	static_assert(sizeof(VkPhysicalDeviceFeatures) == coreFeatures.size() * sizeof(VkBool32), "a core feature is missing from the table");
	// sizeof won't do for this structure, since it also counts sType, pNext and any padding at the
	// end. The span from the start of the first flag to the end of the last is measured instead:
	// 47 flags times 4 bytes is 188. Both named members must remain the first and last flags for
	// the sum to hold.
	static_assert(offsetof(VkPhysicalDeviceVulkan12Features, subgroupBroadcastDynamicId) + sizeof(VkBool32) -
			offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge) ==
		vulkan12Features.size() * sizeof(VkBool32), "a Vulkan 1.2 feature is missing from the table");

	// Looks up each requested name in the table and sets the matching flag when it is supported.
	// Flags are set but never cleared, so whatever the caller had already enabled survives, and a
	// name requested twice has the same effect as once. An empty request list leaves the structure
	// as it was.
	template <typename Structure, std::size_t N>
	void enableFromTable(const std::array<FeatureName<Structure>, N>& table, const Structure& supported, Structure& enabled) {
		for (const auto& requested : ext::vulkan::settings::requested::deviceFeatures) {
			for (const auto& feature : table) {
				// The comparison is exact, including case. A name absent from this table passes
				// without a message, because both tables are searched with the same request list:
				// shaderFloat16 matches nothing among the core features and is found in the 1.2
				// table.
				if (feature.name != requested) continue;
				// Vulkan refuses to create a device with a feature the hardware lacks, so an
				// unsupported request must leave its flag alone. The log line below is then the
				// one sign of it, and it appears only with validation messages on.
				if (supported.*feature.member == VK_TRUE) {
					enabled.*feature.member = VK_TRUE;
					if (ext::vulkan::settings::validation::messages) ZY_LOG_VULKAN("Enabled feature: {}", requested);
				} else if (ext::vulkan::settings::validation::messages) {
					ZY_LOG_VULKAN("Failed to enable feature: {}", requested);
				}
			}
		}
	}
}

// Takes device.features as what the hardware supports and adds to device.enabledFeatures, so the
// former must have been queried before this call.
void ext::vulkan::features::enableRequested(Device& device) { enableFromTable(coreFeatures, device.features, device.enabledFeatures); }

// The 1.2 flags come in as arguments instead of being read from the device. Only flags listed in
// the table are written, so the sType and pNext of enabled stay as the caller set them.
void ext::vulkan::features::enableRequested12(const VkPhysicalDeviceVulkan12Features& supported, VkPhysicalDeviceVulkan12Features& enabled) {
	enableFromTable(vulkan12Features, supported, enabled);
}

// Builds an object with one entry per core feature, requested or not. A feature the device offers
// but nobody enabled reads {"enabled": 0, "supported": 1}. The 1.2 features are not part of it.
ext::json::Value ext::vulkan::features::report(const VkPhysicalDeviceFeatures& supported, const VkPhysicalDeviceFeatures& enabled) {
	ext::json::Value report = ext::json::Value::object();
	for (const auto& feature : coreFeatures) {
		// Indexing creates the entry under the feature's name; the reference lets both values be
		// stored without a second look-up.
		auto& entry = report[std::string(feature.name)];
		// Comparing with VK_TRUE before the cast makes the stored number exactly 0 or 1.
		entry["enabled"] = static_cast<unsigned>(enabled.*feature.member == VK_TRUE);
		entry["supported"] = static_cast<unsigned>(supported.*feature.member == VK_TRUE);
	}
	return report;
}
