#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/render_size.h>
#include <zy/ext/vulkan/settings.h>

#include "support/kept_value.h"
#include "support/log_capture.h"

namespace {
	using Size = pod::Vector<std::uint32_t, 2>;
	constexpr std::uint64_t lavapipeHeap = std::uint64_t(2) << 30;
}

// The render size on a device: each side within its 2-D image limit, and the images made at that
// size within half of its memory, brought down by one factor for both sides. lavapipe reports
// 16384 pixels a side and a 2 GiB heap: 13,421,772 pixels at 80 bytes a pixel.
TEST(RenderSize, IsBoundedByTheDevicesImagesAndMemory) {
	const struct {
		Size asked;
		std::uint32_t side;
		std::uint64_t heap;
		std::uint8_t samples;
		Size used;
	} cases[] = {
		{{1280, 720}, 16384, lavapipeHeap, 1, {1280, 720}},
		{{3840, 2160}, 16384, lavapipeHeap, 1, {3840, 2160}},
		{{16384, 16384}, 16384, lavapipeHeap, 1, {3663, 3663}},
		{{65535, 65535}, 16384, lavapipeHeap, 1, {3663, 3663}},
		{{UINT32_MAX, UINT32_MAX}, 16384, lavapipeHeap, 1, {3663, 3663}},
		{{16384, 8192}, 16384, lavapipeHeap, 1, {5181, 2590}},
		{{40000, 100}, 16384, lavapipeHeap, 1, {16384, 100}},
		// Four samples make the id and depth four times as large: 128 bytes a pixel.
		{{16384, 16384}, 16384, lavapipeHeap, 4, {2896, 2896}},
		// A device that names no memory is bounded by its images alone, one that names no image
		// limit by its memory alone.
		{{65535, 65535}, 16384, 0, 1, {16384, 16384}},
		{{65535, 1}, 0, lavapipeHeap, 1, {65535, 1}},
		{{65535, 65535}, 0, 0, 1, {65535, 65535}},
		// Memory for not one pixel still leaves one.
		{{640, 360}, 16384, 100, 1, {1, 1}},
	};
	for (const auto& c : cases) {
		const auto used = ext::vulkan::renderSize::bounded(c.asked, c.side, c.heap, c.samples);
		EXPECT_EQ(used.x, c.used.x) << c.asked.x << "x" << c.asked.y << " on " << c.side << ", " << c.heap;
		EXPECT_EQ(used.y, c.used.y) << c.asked.x << "x" << c.asked.y << " on " << c.side << ", " << c.heap;
	}
}

// Where the render size meets the device (the renderer's start, each resize): settings brought
// down once, said in one WARNING with the size used; the size used is then within, and says nothing.
TEST(RenderSize, TheDeviceBringsTheSettingsDownWithOneWarning) {
	namespace settings = ext::vulkan::settings;
	const test::KeptValue width(settings::width), height(settings::height);
	const test::KeptValue samples(settings::msaa);
	ext::vulkan::Device device;
	device.properties.limits.maxImageDimension2D = 16384;
	device.memoryProperties.memoryHeapCount = 2;
	device.memoryProperties.memoryHeaps[0] = {std::uint64_t(64) << 30, 0};
	device.memoryProperties.memoryHeaps[1] = {lavapipeHeap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
	settings::width = settings::height = 65535;
	settings::msaa = 1;
	{
		test::LogCapture log;
		ext::vulkan::renderSize::bound(device);
		EXPECT_EQ(settings::width, 3663u);
		EXPECT_EQ(settings::height, 3663u);
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
		EXPECT_TRUE(log.has("The render size 65535x65535 (engine.ext.vulkan.framebuffer.size, or the window's) is more than this device holds "
			"(16384 pixels a side, 80 bytes a pixel within half of its 2147483648 bytes of memory): 3663x3663 is used")) << lines[0];
	}
	{
		test::LogCapture log;
		ext::vulkan::renderSize::bound(device);
		EXPECT_EQ(settings::width, 3663u);
		EXPECT_TRUE(log.lines().empty());
	}
}

// A render target drawn at a render scale is made at the render size times the scale (truncated,
// at least a pixel a side), brought within the device as the render size is; said where the
// images are made, once for each size asked, with the scale and the size used.
TEST(RenderSize, TheScaledSizeIsBoundedByTheDevice) {
	namespace settings = ext::vulkan::settings;
	const test::KeptValue width(settings::width), height(settings::height);
	const test::KeptValue samples(settings::msaa);
	ext::vulkan::Device device;
	device.properties.limits.maxImageDimension2D = 16384;
	device.memoryProperties.memoryHeapCount = 1;
	device.memoryProperties.memoryHeaps[0] = {lavapipeHeap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
	settings::msaa = 1;
	const struct {
		Size window;
		float scale;
		Size used;
		// The WARNING said, if any.
		std::string said;
	} cases[] = {
		{{1280, 720}, 1, {1280, 720}, ""},
		{{1280, 720}, 0.5f, {640, 360}, ""},
		{{1280, 720}, 2, {2560, 1440}, ""},
		{{160, 120}, 0.3f, {48, 36}, ""},
		{{160, 120}, 1e-9f, {1, 1}, ""},
		{{160, 120}, 0, {1, 1}, ""},
		{{160, 120}, -1, {1, 1}, ""},
		{{160, 120}, std::nanf(""), {1, 1}, ""},
		// Past the device: each side within its images, the images within half of its memory.
		{{1280, 720}, 100, {3663, 3663}, "The render size 1280x720 at render scale 100.000 (engine.ext.vulkan.framebuffer.size) is 128000x72000, "
			"more than this device holds (16384 pixels a side, 80 bytes a pixel within half of its 2147483648 bytes of memory): 3663x3663 is used"},
		// The same size asked again (the view made again at it) says nothing new.
		{{1280, 720}, 100, {3663, 3663}, ""},
		{{160, 120}, 20, {3200, 2400}, ""},
		{{160, 120}, 30, {4230, 3172}, "The render size 160x120 at render scale 30.000 (engine.ext.vulkan.framebuffer.size) is 4800x3600, "
			"more than this device holds (16384 pixels a side, 80 bytes a pixel within half of its 2147483648 bytes of memory): 4230x3172 is used"},
		{{160, 120}, std::numeric_limits<float>::infinity(), {3663, 3663}, "The render size 160x120 at render scale inf "
			"(engine.ext.vulkan.framebuffer.size) is 4294967295x4294967295, more than this device holds (16384 pixels a side, 80 bytes a pixel within half of its "
			"2147483648 bytes of memory): 3663x3663 is used"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << c.window.x << "x" << c.window.y << " at " << c.scale);
		settings::width = c.window.x;
		settings::height = c.window.y;
		EXPECT_EQ(ext::vulkan::renderSize::scaled(device, c.scale), c.used);
		test::LogCapture log;
		EXPECT_EQ(ext::vulkan::renderSize::scaledAndSaid(device, c.scale), c.used);
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), c.said.empty() ? 0u : 1u);
		if (!c.said.empty()) {
			EXPECT_TRUE(lines[0].starts_with("[WARNING]")) << lines[0];
			EXPECT_TRUE(log.has(c.said)) << lines[0];
		}
	}
}
