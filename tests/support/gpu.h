#pragma once
// GPU tests: an X11 window on the test display, the Vulkan device made on it from a test
// configuration with the validation layer on, and a failure for every validation message.
// Name the suite "Gpu..." so that it runs alone under the "gpu" label:
//
//     class GpuThing : public test::GpuFixture {};
//     TEST_F(GpuThing, Works) { device.fetchCommandBuffer(...); ... }

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zy/ext/vulkan/device.h>

#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace spec::win32 {
	class Window;
}

namespace test {
	class GpuFixture : public ::testing::Test {
	public:
		// The renderer's start-up keys the device is made from (engine.ext.vulkan of a
		// configuration): what lavapipe offers, nothing it lacks.
		static const char* const defaultConfiguration;

	protected:
		GpuFixture();
		~GpuFixture() override;

		// Opens the window and makes the device; a test that wants to start it itself clears
		// `startInSetUp` in its constructor.
		void SetUp() override;
		// Destroys the device and the window, restores every renderer setting and fails the test
		// for each validation message seen since the device was made.
		void TearDown() override;

		// Makes the device (the whole renderer when `wholeRenderer` is set) from the configuration;
		// may run again after stop() within one test.
		void start(const std::string& configuration = defaultConfiguration);
		void stop();

		// The validation messages (warnings and errors) seen so far.
		std::vector<std::string> validationMessages() const;

		// The engine's one device, as the tests reach it.
		ext::vulkan::Device& device = ext::vulkan::device;
		bool startInSetUp = true;
		// ext::vulkan::initialize/destroy instead of the device alone.
		bool wholeRenderer = false;
		// A fresh data root: the pipeline cache lives under cache/vulkan there.
		zy::test::TemporaryFolder root;
		std::unique_ptr<spec::win32::Window> window;

	private:
		struct Saved;
		std::unique_ptr<Saved> saved;
		bool running = false;
		test::LogCapture log;
		std::uint64_t hook = 0;
		VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
		VkInstance messengerInstance = VK_NULL_HANDLE;
		mutable std::mutex messagesMutex;
		std::vector<std::string> messages;

		static VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
			const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);
		void watch(VkInstance instance);
		void unwatch();
	};
}
