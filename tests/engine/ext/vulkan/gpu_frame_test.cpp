/*
 * Drives the whole renderer frame by frame on a test window and checks what reaches the swapchain.
 * A callback on the swapchain mode counts the frames it executes, and a screenshot of the current
 * image is compared pixel by pixel with the red clear colour. The tests steer the renderer through
 * its global state: they set the resize flag, swap the device's window or make the swapchain mode
 * again, then run more frames. TearDown clears the flags that would otherwise carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/base.h>
#include <zy/ext/vulkan/swapchain.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>

#include <X11/Xlib.h>

#include "support/checkpoint_trail.h"
#include "support/gpu.h"
#include "support/log_capture.h"

namespace {
	namespace vk = ext::vulkan;

	// The whole renderer on a test window, with a current scene whose clear colour is red.
	class GpuFrame : public test::GpuFixture {
	protected:
		GpuFrame() { wholeRenderer = true; }

		int drawn = 0;

		void SetUp() override {
			test::GpuFixture::SetUp();
			// A skip or fatal failure in the base SetUp only ends that function, so it is checked
			// before anything touches a renderer that may not be there.
			if (IsSkipped() || HasFatalFailure()) return;
			ext::json::Value document = ext::json::Value::parse(R"({"name": "Frame", "renderer": {"clear values": [[1, 0, 0, 1]]}})");
			zy::scene::loadScene("Frame", zy::Serializer(document));
			vk::states::rebuild = true;
			swapchainMode()->bindCallback(vk::RenderMode::EXECUTE_END, [this](VkCommandBuffer, std::size_t) { ++drawn; });
		}
		void TearDown() override {
			// The scene is destroyed and collected first, before the base TearDown runs.
			zy::scene::destroy();
			zy::instantiator::collect();
			test::GpuFixture::TearDown();
			vk::states::resized = false;
			vk::states::rebuild = false;
		}

		static vk::RenderMode* swapchainMode() { return vk::getRenderMode("Swapchain", false); }

		void frames(int count) {
			for (int i = 0; i < count; ++i) {
				vk::tick();
				vk::render();
			}
		}

		// Every pixel of the last presented image, compared with one colour.
		void expectPresented(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t width, std::uint32_t height) {
			const zy::Image image = swapchainMode()->screenshot(vk::states::currentBuffer);
			ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{width, height}));
			const auto& pixels = image.getPixels();
			std::size_t wrong = 0;
			for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
				if (pixels[i] != r || pixels[i + 1] != g || pixels[i + 2] != b || pixels[i + 3] != 255) ++wrong;
			EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " " << int(pixels[2]) << " " << int(pixels[3]);
		}
	};
}

TEST_F(GpuFrame, TenFramesPresentTheScenesClearColour) {
	EXPECT_EQ(swapchainMode()->getName(), "Swapchain");
	frames(10);
	EXPECT_EQ(drawn, 10);
	expectPresented(255, 0, 0, 64, 64);
}

TEST_F(GpuFrame, AResizeSkipsExactlyOneFrame) {
	frames(1);
	ASSERT_EQ(drawn, 1);
	window->setSize({96, 80});
	// The frame that meets this flag goes to the resize and draws nothing, so drawn stays 1; the
	// two after it bring it to 3.
	vk::states::resized = true;
	frames(1);
	EXPECT_EQ(drawn, 1);
	frames(2);
	EXPECT_EQ(drawn, 3);
	EXPECT_EQ(vk::swapchain.extent.width, 96u);
	expectPresented(255, 0, 0, 96, 80);
}

TEST_F(GpuFrame, AWindowWithoutAreaDrawsNothingUntilItHasOneAgain) {
	frames(1);
	// A window that was never created has no area. It lives on the stack, so the device must get
	// its real window back before the test ends; only EXPECTs stand in between, and they do not
	// return early.
	spec::win32::Window none;
	vk::device.window = &none;
	vk::states::resized = true;
	frames(3);
	EXPECT_EQ(drawn, 1);
	EXPECT_TRUE(vk::states::resized);
	vk::device.window = window.get();
	// The flag is still set, so the first frame goes to the resize and only the second draws: 1 +
	// 1 = 2.
	frames(2);
	EXPECT_EQ(drawn, 2);
	expectPresented(255, 0, 0, 64, 64);
}

TEST_F(GpuFrame, TheSwapchainRecordingLeavesItsCheckpointTrail) {
	vk::settings::validation::checkpoints = true;
	auto* mode = swapchainMode();
	struct Case {
		bool callbacks;
		std::vector<std::string> trail;
	};
	// The case without callbacks comes first, because those bound by the second stay bound to the
	// mode.
	for (const Case& c : {
			 Case{false, {"begin", "setImageLayout", "renderPass[begin]", "renderPass[end]", "end"}},
			 Case{true, {"begin", "setImageLayout", "callback[begin]", "renderPass[begin]", "renderPass[end]", "callback[end]", "end"}},
		 }) {
		std::vector<std::size_t> called;
		if (c.callbacks) {
			mode->bindCallback(vk::RenderMode::CALLBACK_BEGIN, [&](VkCommandBuffer, std::size_t image) { called.push_back(image); });
			mode->bindCallback(vk::RenderMode::CALLBACK_END, [&](VkCommandBuffer, std::size_t image) { called.push_back(image); });
		}
		mode->createCommandBuffers();
		const auto& commands = mode->getCommands();
		ASSERT_EQ(commands.size(), vk::swapchain.buffers);
		for (auto commandBuffer : commands) EXPECT_EQ(test::trailNames(commandBuffer), c.trail) << c.callbacks;
		EXPECT_EQ(called.size(), c.callbacks ? 2 * commands.size() : 0u);
		frames(1);
	}
	vk::settings::validation::checkpoints = false;
}

// Another program destroys the window while a resize makes the swapchain mode again, before the
// window's own events say so: the surface is gone, the swapchain mode stays down with a WARNING and nothing is
// drawn, instead of the run failing on the lost surface.
TEST_F(GpuFrame, AWindowDestroyedFromOutsideLeavesTheSwapchainDownUntilTheCloseIsHeard) {
	frames(1);
	ASSERT_EQ(drawn, 1);
	Display* observer = XOpenDisplay(nullptr);
	ASSERT_NE(observer, nullptr);
	test::LogCapture log;
	XDestroyWindow(observer, window->getHandle());
	// XSync returns once the server has handled the destroy, so the window is gone before the mode
	// is made again.
	XSync(observer, False);
	XCloseDisplay(observer);
	// As a resize whose size query came just before the window went: the mode made again.
	vk::RenderMode* mode = swapchainMode();
	// Taken before destroy, so that initialize gets the device without reading it from a mode
	// already torn down.
	vk::Device& on = *mode->device;
	mode->destroy();
	mode->initialize(on);
	frames(3);
	EXPECT_TRUE(vk::swapchain.lost);
	EXPECT_EQ(drawn, 1);
	EXPECT_TRUE(log.has("The window's surface is gone; no swapchain is made")) << testing::PrintToString(log.messages());
}
