/*
 * Makes the choices of Vulkan device setup as functions over reported properties: which GPU,
 * extensions, queue family, sample count, surface format and depth format. Nothing here creates a
 * Vulkan object or keeps state between calls; what must be asked of a driver comes in as data or
 * through a callback. Most choices share one shape: look for the configured or ideal candidate,
 * then fall back to a less exact one. When nothing fits, some functions return an empty optional
 * and others a default, so callers have to treat the two differently.
 */
#include <zy/ext/vulkan/device/selection.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/log.h>

// The sum mixes counts, sizes and flags without weights, so it has no unit and serves only for
// comparing devices.
std::uint64_t ext::vulkan::selection::score(const VkPhysicalDeviceProperties& properties) {
	// A discrete GPU gets a head start, not a rank of its own: large limits on another device can
	// still add up to more.
	std::uint64_t score = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 1'000'000'000'000ull : 0;
	// Unsigned arithmetic wraps, so a negative limit subtracts.
	const auto add = [&score](auto value) {
		using T = decltype(value);
		if constexpr (std::is_floating_point_v<T>) {
			// A float keeps 24 significant bits, so near 1'000'000'000'000 this step rounds the
			// score to a multiple of 65536, and the order of the calls below can affect the
			// result.
			const float sum = static_cast<float>(score) + value;
			// Converting a float outside the range of the target integer is undefined, so the sum
			// is held between 0 and the largest 64-bit value first.
			score = sum <= 0 ? 0 : sum >= 18446744073709551616.0f ? ~0ull : static_cast<std::uint64_t>(sum);
		} else if constexpr (std::is_signed_v<T>) {
			score += static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
		} else {
			score += static_cast<std::uint64_t>(value);
		}
	};
	const auto& l = properties.limits;
	add(l.maxImageDimension1D); add(l.maxImageDimension2D); add(l.maxImageDimension3D); add(l.maxImageDimensionCube);
	add(l.maxImageArrayLayers); add(l.maxTexelBufferElements); add(l.maxUniformBufferRange); add(l.maxStorageBufferRange);
	add(l.maxPushConstantsSize); add(l.maxMemoryAllocationCount); add(l.maxSamplerAllocationCount); add(l.bufferImageGranularity);
	add(l.sparseAddressSpaceSize); add(l.maxBoundDescriptorSets); add(l.maxPerStageDescriptorSamplers);
	add(l.maxPerStageDescriptorUniformBuffers); add(l.maxPerStageDescriptorStorageBuffers);
	add(l.maxPerStageDescriptorSampledImages); add(l.maxPerStageDescriptorStorageImages);
	add(l.maxPerStageDescriptorInputAttachments); add(l.maxPerStageResources); add(l.maxDescriptorSetSamplers);
	add(l.maxDescriptorSetUniformBuffers); add(l.maxDescriptorSetUniformBuffersDynamic); add(l.maxDescriptorSetStorageBuffers);
	add(l.maxDescriptorSetStorageBuffersDynamic); add(l.maxDescriptorSetSampledImages); add(l.maxDescriptorSetStorageImages);
	add(l.maxDescriptorSetInputAttachments); add(l.maxVertexInputAttributes); add(l.maxVertexInputBindings);
	add(l.maxVertexInputAttributeOffset); add(l.maxVertexInputBindingStride); add(l.maxVertexOutputComponents);
	add(l.maxTessellationGenerationLevel); add(l.maxTessellationPatchSize); add(l.maxTessellationControlPerVertexInputComponents);
	add(l.maxTessellationControlPerVertexOutputComponents); add(l.maxTessellationControlPerPatchOutputComponents);
	add(l.maxTessellationControlTotalOutputComponents); add(l.maxTessellationEvaluationInputComponents);
	add(l.maxTessellationEvaluationOutputComponents); add(l.maxGeometryShaderInvocations); add(l.maxGeometryInputComponents);
	add(l.maxGeometryOutputComponents); add(l.maxGeometryOutputVertices); add(l.maxGeometryTotalOutputComponents);
	add(l.maxFragmentInputComponents); add(l.maxFragmentOutputAttachments); add(l.maxFragmentDualSrcAttachments);
	add(l.maxFragmentCombinedOutputResources); add(l.maxComputeSharedMemorySize); add(l.maxComputeWorkGroupInvocations);
	add(l.subPixelPrecisionBits); add(l.subTexelPrecisionBits); add(l.mipmapPrecisionBits); add(l.maxDrawIndexedIndexValue);
	add(l.maxDrawIndirectCount); add(l.maxSamplerLodBias); add(l.maxSamplerAnisotropy); add(l.maxViewports);
	add(l.viewportSubPixelBits); add(l.minMemoryMapAlignment); add(l.minTexelBufferOffsetAlignment);
	add(l.minUniformBufferOffsetAlignment); add(l.minStorageBufferOffsetAlignment); add(l.minTexelOffset); add(l.maxTexelOffset);
	add(l.minTexelGatherOffset); add(l.maxTexelGatherOffset); add(l.minInterpolationOffset); add(l.maxInterpolationOffset);
	add(l.subPixelInterpolationOffsetBits); add(l.maxFramebufferWidth); add(l.maxFramebufferHeight); add(l.maxFramebufferLayers);
	add(l.framebufferColorSampleCounts); add(l.framebufferDepthSampleCounts); add(l.framebufferStencilSampleCounts);
	add(l.framebufferNoAttachmentsSampleCounts); add(l.maxColorAttachments); add(l.sampledImageColorSampleCounts);
	add(l.sampledImageIntegerSampleCounts); add(l.sampledImageDepthSampleCounts); add(l.sampledImageStencilSampleCounts);
	add(l.storageImageSampleCounts); add(l.maxSampleMaskWords); add(l.timestampComputeAndGraphics); add(l.timestampPeriod);
	add(l.maxClipDistances); add(l.maxCullDistances); add(l.maxCombinedClipAndCullDistances); add(l.discreteQueuePriorities);
	add(l.pointSizeGranularity); add(l.lineWidthGranularity); add(l.strictLines); add(l.standardSampleLocations);
	add(l.optimalBufferCopyOffsetAlignment); add(l.optimalBufferCopyRowPitchAlignment); add(l.nonCoherentAtomSize);
	return score;
}

// A gpuID below count is an index; anything else is compared with the device IDs, and without a
// match the best device wins. With two devices, 1 picks the second, while 7 looks for device ID 7.
// With count 0 the result is 0, which names no device, so the caller has to rule that out.
std::size_t ext::vulkan::selection::choose(std::size_t count, std::int64_t gpuID, const std::function<RatedDevice(std::size_t)>& rate, bool& multiGPU) {
	// -1 read as unsigned is the largest value, so the default always takes the best score.
	const auto wanted = static_cast<std::uint64_t>(gpuID);
	std::size_t best = 0;
	std::optional<std::size_t> match;
	zy::stl::vector<RatedDevice> rated;
	for (std::size_t i = 0; i < count; ++i) {
		rated.push_back(rate(i));
		// Taken afresh each round, because a later push_back may move the elements.
		const auto& candidate = rated.back();
		const auto& p = candidate.properties;
		if (settings::validation::messages)
			ZY_LOG_VULKAN("[{}] Found device: {} (score: {} | device ID: {} | vendor ID: {} | API version: {} | driver version: {})", i,
				p.deviceName, candidate.score, p.deviceID, p.vendorID, p.apiVersion, p.driverVersion);
		if (wanted >= count && wanted == p.deviceID) {
			match = i;
			break;
		}
		// The flag is only ever cleared here, never set. In the first round best is the candidate
		// itself, so neither this test nor the ranking below changes anything.
		if (multiGPU && p.vendorID != rated[best].properties.vendorID) multiGPU = false;
		// A processor that renders (a CPU driver, installed beside most GPU drivers) draws a
		// frame many times slower than any GPU, whatever limits it reports: it is the best only
		// when there is no GPU.
		const bool cpu = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
		const bool bestIsCpu = rated[best].properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
		// Scores decide only between two CPUs or two GPUs, and a tie keeps the earlier device.
		// Otherwise the candidate wins exactly when the best so far is a CPU: a GPU scoring 5
		// replaces a CPU scoring 9, and never the reverse.
		if (cpu == bestIsCpu ? candidate.score > rated[best].score : bestIsCpu) best = i;
	}
	// An index is honoured only after the loop, so every device has been rated and has had its say
	// on multiGPU.
	if (wanted < count) return static_cast<std::size_t>(wanted);
	return match ? *match : best;
}

void ext::vulkan::selection::validateRequestedExtensions(const zy::stl::vector<VkExtensionProperties>& available,
	std::span<const std::string> requested, zy::stl::vector<std::string>& supported) {
	for (const auto& name : requested) {
		const bool found = std::any_of(available.begin(), available.end(), [&](const VkExtensionProperties& e) { return name == e.extensionName; });
		if (!found) {
			ZY_LOG_ERROR("Vulkan missing requested extension: {}", name);
			continue;
		}
		// Names already in the list stay and are not added twice, so several requests can be
		// gathered into one list.
		if (std::find(supported.begin(), supported.end(), name) == supported.end()) supported.push_back(name);
	}
}

// For families offering graphics+compute+transfer, compute+transfer and transfer, in that order, a
// compute request gives 1, a transfer request 2 and a graphics request 0.
std::optional<std::uint32_t> ext::vulkan::selection::queueFamily(const zy::stl::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags) {
	const auto first = [&](VkQueueFlags without) -> std::optional<std::uint32_t> {
		for (std::uint32_t i = 0; i < families.size(); ++i) {
			const auto has = families[i].queueFlags;
			// One shared bit is enough: a request for several flags may return a family that has
			// just one of them.
			if ((has & flags) && !(has & without)) return i;
		}
		return std::nullopt;
	};
	if (flags & VK_QUEUE_COMPUTE_BIT)
		if (auto dedicated = first(VK_QUEUE_GRAPHICS_BIT)) return dedicated;
	if (flags & VK_QUEUE_TRANSFER_BIT)
		if (auto dedicated = first(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) return dedicated;
	// No dedicated family exists or none was asked for, so the lowest index with a requested bit
	// is taken.
	return first(0);
}

std::uint8_t ext::vulkan::selection::clampSampleCount(std::uint8_t requested, const VkPhysicalDeviceLimits& limits) {
	const VkSampleCountFlags both = limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts;
	std::uint8_t maximum = 1;
	// Each sample count flag has the value of its count, so the number doubles as the mask. Colour
	// flags 15 and depth flags 7 share 7, whose highest count is 4: a request for 8 becomes 4, and
	// 2 stays 2.
	for (std::uint8_t count : {64, 32, 16, 8, 4, 2}) {
		if (both & count) {
			maximum = count;
			break;
		}
	}
	return std::min(requested, maximum);
}

std::optional<ext::vulkan::SurfaceFormat> ext::vulkan::selection::surfaceFormat(const zy::stl::vector<VkSurfaceFormatKHR>& offered,
	VkFormat configured, bool hdr) {
	if (offered.empty()) return std::nullopt;
	const VkFormat preferred = hdr ? VK_FORMAT_R32G32B32A32_SFLOAT : VK_FORMAT_B8G8R8A8_SRGB;
	// A lone undefined entry is how a surface says it has no preferred format.
	if (offered.size() == 1 && offered[0].format == VK_FORMAT_UNDEFINED) return SurfaceFormat{preferred, offered[0].colorSpace};
	// The colour space comes from the matching entry, since formats and colour spaces are offered
	// as pairs.
	for (const auto& entry : offered)
		if (entry.format == configured) return SurfaceFormat{configured, entry.colorSpace};
	for (const auto& entry : offered)
		if (entry.format == preferred) return SurfaceFormat{preferred, entry.colorSpace};
	return SurfaceFormat{offered[0].format, offered[0].colorSpace};
}

VkFormat ext::vulkan::selection::depthFormat(VkFormat configured, const std::function<bool(VkFormat)>& usable) {
	const std::array<VkFormat, 6> candidates{VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT,
		VK_FORMAT_D16_UNORM_S8_UINT, VK_FORMAT_D16_UNORM, configured};
	// The last usable candidate wins, so the configured format (last) is kept whenever it can be.
	VkFormat chosen = configured;
	// If no candidate is usable, the configured format is returned all the same, so the result
	// alone does not prove support.
	for (const auto candidate : candidates)
		if (usable(candidate)) chosen = candidate;
	return chosen;
}
