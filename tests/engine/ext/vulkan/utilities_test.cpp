/*
 * Checks how the Vulkan helpers turn results and driver messages into text. Messages go straight
 * into the debug callback, with no instance or driver, and a log capture shows what was written.
 * The validation settings are global, so each test that changes them puts them back before it
 * ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/log_capture.h"

namespace settings = ext::vulkan::settings;

// Names drop the VK_ prefix. A result without a name of its own prints its number, as
// VK_ERROR_FRAGMENTED_POOL does with -12; VK_SUCCESS takes the same path because it is not an
// error.
TEST(VulkanUtilities, ResultNames) {
	const std::pair<VkResult, const char*> cases[] = {
		{VK_NOT_READY, "NOT_READY"},
		{VK_INCOMPLETE, "INCOMPLETE"},
		{VK_SUBOPTIMAL_KHR, "SUBOPTIMAL_KHR"},
		{VK_ERROR_OUT_OF_HOST_MEMORY, "ERROR_OUT_OF_HOST_MEMORY"},
		{VK_ERROR_DEVICE_LOST, "ERROR_DEVICE_LOST"},
		{VK_ERROR_FORMAT_NOT_SUPPORTED, "ERROR_FORMAT_NOT_SUPPORTED"},
		{VK_ERROR_SURFACE_LOST_KHR, "ERROR_SURFACE_LOST_KHR"},
		{VK_ERROR_OUT_OF_DATE_KHR, "ERROR_OUT_OF_DATE_KHR"},
		{VK_ERROR_VALIDATION_FAILED_EXT, "ERROR_VALIDATION_FAILED_EXT"},
		{VK_ERROR_INVALID_SHADER_NV, "ERROR_INVALID_SHADER_NV"},
		{VK_SUCCESS, "UNKNOWN_ERROR: 0"},
		{VK_ERROR_FRAGMENTED_POOL, "UNKNOWN_ERROR: -12"},
	};
	for (const auto& [result, name] : cases) EXPECT_EQ(ext::vulkan::errorString(result), name);
}

TEST(VulkanUtilities, ValidationMessagesAreLoggedByTheirSeverityUnlessFiltered) {
	// Fills in just the structure type and the text; the remaining fields stay zero.
	const auto send = [](VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types, const char* text) {
		VkDebugUtilsMessengerCallbackDataEXT data{};
		data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
		data.pMessage = text;
		return ext::vulkan::debugCallback(severity, types, &data, nullptr);
	};
	constexpr auto validation = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, performance = VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
	const char* text = "Validation Warning: [ VUID-x ] Object 0: handle = 0x1 | MessageID = 0x4dae5635 | broken";
	const std::string line = std::string("[Validation Layer] ") + text;
	struct Case {
		VkDebugUtilsMessageSeverityFlagBitsEXT severity;
		VkDebugUtilsMessageTypeFlagsEXT types;
		const char* level;  // none: not logged
	};
	for (const auto& [severity, types, level] : std::vector<Case>{
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, validation, "[ERROR]"},
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, performance, "[ERROR]"},
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, validation, "[WARNING]"},
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, performance, "[DEBUG]"},
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, validation, nullptr},
			 {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, performance, nullptr},
		 }) {
		SCOPED_TRACE(std::to_string(severity) + ", types " + std::to_string(types));
		// A new capture for each case keeps earlier lines out of the count.
		test::LogCapture log;
		// Vulkan requires VK_FALSE here: a true result would ask the layer to abort the call that
		// triggered the message.
		EXPECT_EQ(send(severity, types, text), VK_FALSE);
		if (!level) {
			EXPECT_TRUE(log.lines().empty());
			continue;
		}
		ASSERT_EQ(log.messages(), std::vector<std::string>{line});
		// Searching backwards from position 0 can match only at the start, so this is a prefix
		// test.
		EXPECT_EQ(log.lines().front().rfind(level, 0), 0u) << log.lines().front();
	}

	// Filters drop warnings as they drop errors.
	settings::validation::filters = {"0x4DAE5635", "0x4dae5635"};  // as written: no case folding
	// The first two messages contain the filtered number and vanish at either severity. The third
	// has another number and must still arrive, which shows that filtering does not silence the
	// log as a whole.
	test::LogCapture filtered;
	send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, validation, text);
	send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, validation, text);
	send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, validation, "MessageID = 0x1 | other");
	settings::validation::filters.clear();
	EXPECT_EQ(filtered.messages(), std::vector<std::string>{"[Validation Layer] MessageID = 0x1 | other"});
}

TEST(VulkanUtilities, NoCheckpointReportWithoutTheDriversHelp) {
	settings::validation::checkpoints = true;
	// The setting is on, so the empty report comes from the null handle and not from a disabled
	// feature.
	EXPECT_EQ(ext::vulkan::retrieveCheckpoint(VK_NULL_HANDLE), "");
	settings::validation::checkpoints = false;
}
