#pragma once

#include <cstdint>
#include <string>

#include <vulkan/vulkan.h>

#include <zy/utils/io/log.h>

namespace ext::vulkan {
	// A zeroed Vulkan record of the given structure type.
	template <typename T>
	T structure(VkStructureType type) {
		T value{};
		value.sType = type;
		return value;
	}

	// The result's name without "VK_" ("ERROR_DEVICE_LOST"); "UNKNOWN_ERROR: <value>" for codes
	// outside the table, VK_SUCCESS included.
	std::string errorString(VkResult result);

	// The sample count to use for a request: the highest count not above the request that both
	// the colour and the depth attachments of the chosen GPU support; 1 when there is none.
	VkSampleCountFlagBits sampleCount(std::uint8_t requested);
	VkSampleCountFlagBits sampleCount(std::uint8_t requested, VkSampleCountFlags colorCounts, VkSampleCountFlags depthCounts);

	// The debug-utils entry points, looked up on the instance; a missing one gives
	// VK_ERROR_EXTENSION_NOT_PRESENT (create) or does nothing (destroy).
	VkResult CreateDebugUtilsMessengerEXT(VkInstance instance, const VkDebugUtilsMessengerCreateInfoEXT* info,
		const VkAllocationCallbacks* allocator, VkDebugUtilsMessengerEXT* messenger);
	void DestroyDebugUtilsMessengerEXT(VkInstance instance, VkDebugUtilsMessengerEXT messenger, const VkAllocationCallbacks* allocator);
	// Logs validation messages as "[Validation Layer] <text>" unless a filter's "MessageID = <id>"
	// occurs in the text: errors at ERROR, warnings at WARNING, performance warnings at DEBUG;
	// information and verbose messages are dropped. Never aborts the call.
	VKAPI_ATTR VkBool32 VKAPI_CALL debugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
		const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);

	// The GPU memory statistics of the device's allocator (JSON text).
	std::string allocatorStats();
	// The checkpoint trails the queue reports after a lost device; empty when checkpoints are
	// off or the driver cannot report them.
	std::string retrieveCheckpoint(VkQueue queue);

	// Ends the program after a failure the renderer cannot go on from (already logged), from any
	// thread, through the process's way out (zy::process::leave); `cause` names it in its line.
	[[noreturn]] void stop();
	[[noreturn]] void stop(const std::string& cause);
}

// Logs a failed Vulkan call's result in the calling function and stops the program.
#define ZY_VK_CHECK(...) \
	do { \
		const VkResult zyVkResult = (__VA_ARGS__); \
		if (zyVkResult != VK_SUCCESS) { \
			ZY_LOG_ERROR("{}", ::ext::vulkan::errorString(zyVkResult)); \
			::ext::vulkan::stop(::ext::vulkan::errorString(zyVkResult)); \
		} \
	} while (false)
