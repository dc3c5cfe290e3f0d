/*
 * Helpers for the Vulkan renderer: they turn result codes into text, choose a sample count, send
 * validation messages to the log and describe how far a queue got. When a wait or a submission
 * reports a lost device, the frame code passes the queue to retrieveCheckpoint, which asks the
 * driver for its markers and looks each one up among the live trails before reading it. These
 * functions keep no state of their own and work from the global device and the settings.
 */
#include <zy/ext/vulkan/utilities.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <zy/ext/vulkan/checkpoint.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/process/leave.h>
#include <zy/utils/thread/thread.h>

std::string ext::vulkan::errorString(VkResult result) {
	switch (result) {
		case VK_NOT_READY: return "NOT_READY";
		case VK_TIMEOUT: return "TIMEOUT";
		case VK_EVENT_SET: return "EVENT_SET";
		case VK_EVENT_RESET: return "EVENT_RESET";
		case VK_INCOMPLETE: return "INCOMPLETE";
		case VK_SUBOPTIMAL_KHR: return "SUBOPTIMAL_KHR";
		case VK_ERROR_OUT_OF_HOST_MEMORY: return "ERROR_OUT_OF_HOST_MEMORY";
		case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "ERROR_OUT_OF_DEVICE_MEMORY";
		case VK_ERROR_INITIALIZATION_FAILED: return "ERROR_INITIALIZATION_FAILED";
		case VK_ERROR_DEVICE_LOST: return "ERROR_DEVICE_LOST";
		case VK_ERROR_MEMORY_MAP_FAILED: return "ERROR_MEMORY_MAP_FAILED";
		case VK_ERROR_LAYER_NOT_PRESENT: return "ERROR_LAYER_NOT_PRESENT";
		case VK_ERROR_EXTENSION_NOT_PRESENT: return "ERROR_EXTENSION_NOT_PRESENT";
		case VK_ERROR_FEATURE_NOT_PRESENT: return "ERROR_FEATURE_NOT_PRESENT";
		case VK_ERROR_INCOMPATIBLE_DRIVER: return "ERROR_INCOMPATIBLE_DRIVER";
		case VK_ERROR_TOO_MANY_OBJECTS: return "ERROR_TOO_MANY_OBJECTS";
		case VK_ERROR_FORMAT_NOT_SUPPORTED: return "ERROR_FORMAT_NOT_SUPPORTED";
		case VK_ERROR_SURFACE_LOST_KHR: return "ERROR_SURFACE_LOST_KHR";
		case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "ERROR_NATIVE_WINDOW_IN_USE_KHR";
		case VK_ERROR_OUT_OF_DATE_KHR: return "ERROR_OUT_OF_DATE_KHR";
		case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR: return "ERROR_INCOMPATIBLE_DISPLAY_KHR";
		case VK_ERROR_VALIDATION_FAILED_EXT: return "ERROR_VALIDATION_FAILED_EXT";
		case VK_ERROR_INVALID_SHADER_NV: return "ERROR_INVALID_SHADER_NV";
		// The number is kept so that an unlisted code can still be looked up; the cast is signed
		// because Vulkan's error codes are negative.
		default: return fmt::format("UNKNOWN_ERROR: {}", static_cast<std::int64_t>(result));
	}
}

VkSampleCountFlagBits ext::vulkan::sampleCount(std::uint8_t requested, VkSampleCountFlags colorCounts, VkSampleCountFlags depthCounts) {
	// Only counts both attachments support: a count one of them lacks would fail pipeline creation.
	const VkSampleCountFlags both = colorCounts & depthCounts;
	// Each flag's value equals its count, so it compares directly with the request, and going from
	// high to low makes the first match the largest. With 1, 2, 4 and 8 supported by both, a
	// request of 6 passes over 8 and returns 4.
	for (const auto count : {VK_SAMPLE_COUNT_64_BIT, VK_SAMPLE_COUNT_32_BIT, VK_SAMPLE_COUNT_16_BIT, VK_SAMPLE_COUNT_8_BIT,
			 VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_2_BIT})
		if ((both & count) && static_cast<unsigned>(count) <= requested) return count;
	// Reached for a request of 0 or 1 too, and when the two masks share nothing above one sample.
	return VK_SAMPLE_COUNT_1_BIT;
}

// The limits come from the device's properties, so these must be filled in before the call.
VkSampleCountFlagBits ext::vulkan::sampleCount(std::uint8_t requested) {
	const auto& limits = device.properties.limits;
	return sampleCount(requested, limits.framebufferColorSampleCounts, limits.framebufferDepthSampleCounts);
}

VkResult ext::vulkan::CreateDebugUtilsMessengerEXT(VkInstance instance, const VkDebugUtilsMessengerCreateInfoEXT* info,
	const VkAllocationCallbacks* allocator, VkDebugUtilsMessengerEXT* messenger) {
	// An extension function has to be looked up through the instance; the lookup gives null when
	// the extension was not enabled, which is reported as a result instead of being called.
	const auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
	if (!create) return VK_ERROR_EXTENSION_NOT_PRESENT;
	return create(instance, info, allocator, messenger);
}

void ext::vulkan::DestroyDebugUtilsMessengerEXT(VkInstance instance, VkDebugUtilsMessengerEXT messenger, const VkAllocationCallbacks* allocator) {
	const auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
	if (destroy) destroy(instance, messenger, allocator);
}

VKAPI_ATTR VkBool32 VKAPI_CALL ext::vulkan::debugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
	const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
	const bool error = severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
	if (!data || !(error || (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT))) return VK_FALSE;
	// The message may be null, and a string_view must not be built from a null pointer.
	const std::string_view message = data->pMessage ? data->pMessage : "";
	// Filters apply to errors as well as warnings. The match is on a substring, so a filter
	// holding only the start of an id drops every id that begins with it.
	for (const auto& filter : settings::validation::filters)
		if (message.find(fmt::format("MessageID = {}", filter)) != std::string_view::npos) return VK_FALSE;
	// A warning is a fault the layer saw that the device forgave; a performance warning only a
	// hint, kept out of the way but still in the log.
	if (error) ZY_LOG_ERROR("[Validation Layer] {}", message);
	else if ((types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT) && !(types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)) ZY_LOG_DEBUG("[Validation Layer] {}", message);
	else ZY_LOG_WARNING("[Validation Layer] {}", message);
	// VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer
	// to abort it.
	return VK_FALSE;
}

std::string ext::vulkan::allocatorStats() { return memory::statistics(allocator, true); }

namespace {
	// The trail up to a marker the driver reports, read only when the marker is a mark of a live
	// trail: a command buffer that completed before the loss was noticed has had its trail freed.
	std::string liveTrail(void* marker) {
		auto& device = ext::vulkan::device;
		// Held through the traversal too, so that code taking the same lock cannot free a mark
		// while it is being read.
		std::lock_guard guard(device.locks.checkpoints);
		// The driver's marker is only compared as an address here; what gets followed is our own
		// matching pointer.
		for (const auto& [commandBuffer, newest] : device.checkpoints)
			for (auto* at = newest; at; at = at->previous)
				if (at == marker) return zy::checkpoint::traverse(at);
		return "(the marker's trail was already released)";
	}
}

std::string ext::vulkan::retrieveCheckpoint(VkQueue queue) {
	// The function pointer is null when the device does not offer the extension.
	if (!settings::validation::checkpoints || !vkGetQueueCheckpointDataNV) return "";
	std::uint32_t count = 0;
	// The first call only asks for the count; the second fills the array, whose elements must
	// already carry their structure type. With no markers the report stays empty.
	vkGetQueueCheckpointDataNV(queue, &count, nullptr);
	std::vector<VkCheckpointDataNV> data(count, structure<VkCheckpointDataNV>(VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV));
	vkGetQueueCheckpointDataNV(queue, &count, data.data());
	std::string report;
	for (std::uint32_t i = 0; i < count; ++i) {
		if (i) report += '\n';
		report += fmt::format("{} | {} | {}:\n{}", fmt::ptr(queue), static_cast<std::uint32_t>(data[i].stage), data[i].pCheckpointMarker,
			liveTrail(data[i].pCheckpointMarker));
	}
	return report;
}

void ext::vulkan::stop() { stop("a failure named above"); }

void ext::vulkan::stop(const std::string& cause) {
	// Not a teardown: the device may be lost, and other threads may be recording or uploading.
	zy::process::leave("The renderer cannot go on: " + cause);
}
