#include <gtest/gtest.h>

#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/utilities.h>

#include "support/log_capture.h"

namespace settings = ext::vulkan::settings;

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

TEST(VulkanUtilities, ValidationErrorsAreLoggedUnlessFiltered) {
	const auto send = [](VkDebugUtilsMessageSeverityFlagBitsEXT severity, const char* text) {
		VkDebugUtilsMessengerCallbackDataEXT data{};
		data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
		data.pMessage = text;
		return ext::vulkan::debugCallback(severity, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr);
	};
	const char* error = "Validation Error: [ VUID-x ] Object 0: handle = 0x1 | MessageID = 0x4dae5635 | broken";
	test::LogCapture log;
	EXPECT_EQ(send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, error), VK_FALSE);
	EXPECT_EQ(send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, error), VK_FALSE);
	EXPECT_TRUE(log.messages().empty()) << "below error severity nothing is logged";

	EXPECT_EQ(send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, error), VK_FALSE);
	EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("[Validation Layer] ") + error});

	settings::validation::filters = {"0x4DAE5635", "0x4dae5635"};  // as written: no case folding
	test::LogCapture filtered;
	send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, error);
	send(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "MessageID = 0x1 | other");
	settings::validation::filters.clear();
	EXPECT_EQ(filtered.messages(), std::vector<std::string>{"[Validation Layer] MessageID = 0x1 | other"});
}

TEST(VulkanUtilities, NoCheckpointReportWithoutTheDriversHelp) {
	settings::validation::checkpoints = true;
	EXPECT_EQ(ext::vulkan::retrieveCheckpoint(VK_NULL_HANDLE), "");
	settings::validation::checkpoints = false;
}
