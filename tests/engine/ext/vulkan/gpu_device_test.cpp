// The device on lavapipe under the test display: what it reports, what it corrects, and the
// pipeline cache it keeps between runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <zy/engine/object/hooks.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/device/selection.h>
#include <zy/ext/vulkan/settings.h>

#include "support/gpu.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace settings = ext::vulkan::settings;

namespace {
	class GpuDevice : public test::GpuFixture {
	protected:
		GpuDevice() { startInSetUp = false; }

		// Copies of the payloads of a hook.
		std::vector<ext::json::Value>& record(const std::string& hook) {
			auto& list = payloads[hook];
			ids.emplace_back(hook, zy::hooks.addHook(hook, [&list](ext::json::Value& payload) { list.push_back(payload); }));
			return list;
		}
		void TearDown() override {
			for (const auto& [hook, id] : ids) zy::hooks.removeHook(hook, id);
			GpuFixture::TearDown();
		}

		std::map<std::string, std::vector<ext::json::Value>> payloads;
		std::vector<std::pair<std::string, std::uint64_t>> ids;
	};

	// The test configuration, plus GPU checkpoints and the extension they would need.
	constexpr const char* checkpointConfiguration = R"({
		"validation": {"enabled": true, "messages": true, "checkpoints": true},
		"versions": {
			"1.0": {"extensions": {"device": ["VK_EXT_robustness2", "VK_NV_device_diagnostic_checkpoints", "VK_EXT_robustness2"]},
				"features": ["samplerAnisotropy", "depthBounds"], "featureChain": ["physicalDevice2", "robustness"]},
			"1.2": {"features": ["bufferDeviceAddress"], "featureChain": ["physicalDeviceVulkan12"]}
		}
	})";
}

TEST_F(GpuDevice, StartsFromTheConfigurationAndSaysWhatItEnabled) {
	auto& instanceExtensions = record("vulkan:Instance.ExtensionsEnabled");
	auto& deviceExtensions = record("vulkan:Device.ExtensionsEnabled");
	auto& featureReports = record("vulkan:Device.FeaturesEnabled");
	settings::msaa = 64;
	test::LogCapture log;
	start(checkpointConfiguration);

	ASSERT_EQ(instanceExtensions.size(), 1u);
	EXPECT_EQ(instanceExtensions[0].dump(), R"(["VK_KHR_surface","VK_KHR_xlib_surface","VK_EXT_debug_utils"])");
	ASSERT_EQ(deviceExtensions.size(), 1u);
	EXPECT_EQ(deviceExtensions[0].dump(), R"(["VK_KHR_swapchain","VK_EXT_robustness2"])") << "the swapchain first, each name once";
	EXPECT_FALSE(device.enabledExtensions.device.contains("VK_KHR_swapchain"));
	ASSERT_EQ(featureReports.size(), 1u);
	EXPECT_EQ(featureReports[0]["samplerAnisotropy"].dump(), R"({"enabled":1,"supported":1})");
	EXPECT_EQ(featureReports[0]["depthBounds"].dump(), R"({"enabled":0,"supported":0})");
	EXPECT_EQ(featureReports[0].size(), 55u);

	EXPECT_TRUE(log.has("Vulkan missing requested extension: VK_NV_device_diagnostic_checkpoints"));
	EXPECT_TRUE(log.has("Failed to enable feature: depthBounds"));
	EXPECT_TRUE(log.has("GPU checkpoints need \"VK_NV_device_diagnostic_checkpoints\", which this device does not have: "
						"trails are kept, but a lost device cannot say where it stopped"));
	EXPECT_TRUE(log.has("Enabled feature chain: physicalDeviceVulkan12Features"));
	EXPECT_EQ(ext::vulkan::vkCmdSetCheckpointNV, nullptr);
	EXPECT_EQ(ext::vulkan::vkCmdTraceRaysKHR, nullptr);

	// Buffer addresses came through the 1.2 features, so the renderer uses them.
	EXPECT_TRUE(settings::invariant::deviceAddressing);
	EXPECT_NE(ext::vulkan::vkGetBufferDeviceAddressKHR, nullptr);

	// Corrected to what the GPU and the surface allow.
	const auto& limits = device.properties.limits;
	EXPECT_LT(settings::msaa, 64);
	EXPECT_TRUE(limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts & settings::msaa);
	EXPECT_TRUE(settings::formats::color == VK_FORMAT_B8G8R8A8_SRGB || settings::formats::color == VK_FORMAT_B8G8R8A8_UNORM)
		<< settings::formats::color;
	EXPECT_EQ(settings::formats::depth, VK_FORMAT_D32_SFLOAT);

	// One family, one queue: every kind and every thread gets the same VkQueue.
	EXPECT_EQ(device.queueFamilyIndices.graphics, 0u);
	EXPECT_EQ(device.queueFamilyIndices.present, 0u);
	const VkQueue graphics = device.getQueue(ext::vulkan::GRAPHICS);
	VkQueue elsewhere = VK_NULL_HANDLE;
	std::thread([&] { elsewhere = device.getQueue(ext::vulkan::TRANSFER); }).join();
	EXPECT_EQ(elsewhere, graphics);
	EXPECT_EQ(device.getQueue(ext::vulkan::PRESENT), graphics);
}

TEST_F(GpuDevice, CoreFeaturesReachTheDeviceWithoutTheFeaturesStructure) {
	start(R"({"validation": {"enabled": true}, "versions": {"1.0": {"features": ["samplerAnisotropy", "fillModeNonSolid"]}}})");
	EXPECT_TRUE(device.enabledFeatures.samplerAnisotropy);
	EXPECT_FALSE(settings::invariant::deviceAddressing) << "no buffer addresses were asked for";
	// The validation layer (checked by the fixture) would object to a pipeline or sampler using a
	// feature the device was made without; asking the device is the direct check.
	VkSamplerCreateInfo info{};
	info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
	info.anisotropyEnable = VK_TRUE;
	info.maxAnisotropy = 4;
	VkSampler sampler = VK_NULL_HANDLE;
	ASSERT_EQ(vkCreateSampler(device.logicalDevice, &info, nullptr, &sampler), VK_SUCCESS);
	vkDestroySampler(device.logicalDevice, sampler, nullptr);
}

TEST_F(GpuDevice, PipelineCacheIsWrittenAtShutdownAndOnlyAFittingOneIsUsed) {
	const auto file = root.file("cache/vulkan/cache.bin");
	start();
	const auto properties = device.properties;
	stop();
	auto bytes = zy::test::TemporaryFolder::get(file);
	ASSERT_GE(bytes.size(), sizeof(VkPipelineCacheHeaderVersionOne));
	VkPipelineCacheHeaderVersionOne header{};
	std::memcpy(&header, bytes.data(), sizeof(header));
	EXPECT_EQ(header.vendorID, properties.vendorID);
	EXPECT_EQ(header.deviceID, properties.deviceID);

	{
		test::LogCapture log;
		start();
		stop();
		for (const auto& message : log.messages()) EXPECT_EQ(message.find("Ignoring the pipeline cache"), std::string::npos) << message;
	}

	// Another driver build's cache, and a cut-off one: both ignored with a warning, and the
	// next shutdown writes a good one again.
	for (const auto& corrupt : {bytes.substr(0, 16) + std::string(16, '\0') + bytes.substr(32), bytes.substr(0, 20)}) {
		root.put("cache/vulkan/cache.bin", corrupt);
		test::LogCapture log;
		start();
		stop();
		bool warned = false;
		for (const auto& message : log.lines())
			warned = warned || (message.rfind("[WARNING]", 0) == 0 && message.find("Ignoring the pipeline cache ") != std::string::npos &&
									message.find("/cache/vulkan/cache.bin: ") != std::string::npos);
		EXPECT_TRUE(warned) << corrupt.size();
		EXPECT_EQ(zy::test::TemporaryFolder::get(file).substr(0, 32), bytes.substr(0, 32));
	}

	// No folder, no file: the run starts and ends without one.
	std::filesystem::remove_all(root.file("cache"));
	start();
	stop();
	EXPECT_FALSE(std::filesystem::exists(file));
}
