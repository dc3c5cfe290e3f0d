// GPU features asked for by their member names.
#include <gtest/gtest.h>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/device/features.h>
#include <zy/ext/vulkan/settings.h>

#include "support/log_capture.h"

namespace settings = ext::vulkan::settings;
namespace features = ext::vulkan::features;

namespace {
	// The requested names and the message switch are globals that outlive a test, so TearDown puts
	// both back; otherwise one test's names would still be requested in the next.
	class VulkanFeatures : public ::testing::Test {
	protected:
		void SetUp() override { settings::validation::messages = true; }
		void TearDown() override {
			settings::validation::messages = false;
			settings::requested::deviceFeatures.clear();
		}
		// Replaces the whole list, keeping order and duplicates, so the reports can be compared in
		// the order the names were given.
		void request(std::initializer_list<const char*> names) { settings::requested::deviceFeatures.assign(names.begin(), names.end()); }
	};
}

TEST_F(VulkanFeatures, SupportedNamesAreEnabledAndEveryMatchIsReported) {
	ext::vulkan::Device device;
	// No GPU is involved: the structure of supported features is filled by hand and everything
	// left out counts as unsupported.
	device.features.geometryShader = VK_TRUE;
	device.features.inheritedQueries = VK_TRUE;
	device.enabledFeatures.robustBufferAccess = VK_TRUE;  // what the caller prepared stays
	// Of the seven names, the first four give a report each: supported, unsupported, supported,
	// and a repeat. The last three differ in case, carry a trailing space or belong to the Vulkan
	// 1.2 structure, and match nothing here.
	request({"geometryShader", "samplerAnisotropy", "inheritedQueries", "geometryShader", "GeometryShader", "geometryShader ", "timelineSemaphore"});
	test::LogCapture log;
	features::enableRequested(device);

	EXPECT_TRUE(device.enabledFeatures.geometryShader);
	EXPECT_TRUE(device.enabledFeatures.inheritedQueries) << "the last member of the table";
	EXPECT_FALSE(device.enabledFeatures.samplerAnisotropy);
	EXPECT_TRUE(device.enabledFeatures.robustBufferAccess);
	// Twice requested, twice reported; near misses and the other structure's names pass silently.
	EXPECT_EQ(log.messages(), (std::vector<std::string>{"Enabled feature: geometryShader", "Failed to enable feature: samplerAnisotropy",
								  "Enabled feature: inheritedQueries", "Enabled feature: geometryShader"}));

	// The switch gates only the reports. The request list from above is still set, so the second
	// device gets its feature enabled without a line being logged.
	settings::validation::messages = false;
	ext::vulkan::Device quiet;
	quiet.features.geometryShader = VK_TRUE;
	test::LogCapture silent;
	features::enableRequested(quiet);
	EXPECT_TRUE(quiet.enabledFeatures.geometryShader);
	EXPECT_TRUE(silent.messages().empty());
}

TEST_F(VulkanFeatures, Vulkan12NamesFillTheirOwnStructure) {
	VkPhysicalDeviceVulkan12Features supported = ext::vulkan::structure<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
	supported.timelineSemaphore = VK_TRUE;
	supported.subgroupBroadcastDynamicId = VK_TRUE;
	VkPhysicalDeviceVulkan12Features enabled = ext::vulkan::structure<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
	// The first and last flags of the 1.2 structure are both requested, which covers the ends of
	// its table; geometryShader is a core name and is ignored here without a report.
	request({"samplerMirrorClampToEdge", "timelineSemaphore", "subgroupBroadcastDynamicId", "geometryShader"});
	test::LogCapture log;
	features::enableRequested12(supported, enabled);
	EXPECT_TRUE(enabled.timelineSemaphore);
	EXPECT_TRUE(enabled.subgroupBroadcastDynamicId);
	EXPECT_FALSE(enabled.samplerMirrorClampToEdge);
	// sType and pNext sit in front of the flags, so a flag written at a wrong offset could damage
	// the header that Vulkan reads.
	EXPECT_EQ(enabled.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
	EXPECT_EQ(log.messages(), (std::vector<std::string>{"Failed to enable feature: samplerMirrorClampToEdge", "Enabled feature: timelineSemaphore",
								  "Enabled feature: subgroupBroadcastDynamicId"}));
}

TEST_F(VulkanFeatures, ReportHasEveryCoreFeatureAsNumbers) {
	VkPhysicalDeviceFeatures supported{}, enabled{};
	supported.samplerAnisotropy = supported.robustBufferAccess = VK_TRUE;
	enabled.samplerAnisotropy = VK_TRUE;
	const auto report = features::report(supported, enabled);
	// VkPhysicalDeviceFeatures has 55 flags, and unsupported ones are listed too, as
	// inheritedQueries shows below with two zeros.
	EXPECT_EQ(report.size(), 55u);
	// Comparing the dumped text pins the values as the numbers 1 and 0 rather than true and false.
	EXPECT_EQ(report["samplerAnisotropy"].dump(), R"({"enabled":1,"supported":1})");
	EXPECT_EQ(report["robustBufferAccess"].dump(), R"({"enabled":0,"supported":1})");
	EXPECT_EQ(report["inheritedQueries"].dump(), R"({"enabled":0,"supported":0})");
	EXPECT_TRUE(report.contains("textureCompressionASTC_LDR"));
}
