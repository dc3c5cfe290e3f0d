// The main view's render scale as a user meets it: a number given for
// engine.ext.vulkan.framebuffer.size on the command line takes effect from the first frame,
// brought within the device; numbers typed into the console take effect while frames go on, each
// followed by a resize of the window; a number that is no scale is 1, said once. The sky is one
// plain colour, so that every pixel of the view shows it whatever the scale.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "support/client_process.h"

namespace {
	using Rgb = std::array<int, 3>;
	// The plain sky's faces, and what they show through the lighting pass (sRGB-encoded).
	constexpr std::array<std::uint8_t, 3> skyFaces{51, 102, 204};
	constexpr Rgb sky{124, 170, 231};

	class X11RenderScale : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			copySampleFolders({"shaders"});
			std::filesystem::create_directories(root.file("data/scripts"));
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
			root.put("data/scripts/main.lua", "");
			// The console shows while an entity named "Gui: Menu" is there: this one is from the start.
			std::filesystem::create_directories(root.file("data/scenes/plain"));
			root.put("data/scenes/plain/scene.json", R"({"name": "Plain", "behaviors": ["ExtSceneBehavior"], "assets": ["gui.json", "menu.json"],
				"metadata": {}})");
			root.put("data/scenes/plain/gui.json", R"({"name": "Gui Manager", "behaviors": ["GuiManagerBehavior"], "metadata": {}})");
			root.put("data/scenes/plain/menu.json", R"({"name": "Gui: Menu", "metadata": {}})");
			root.put("data/config.json", R"({"window": {"size": [96, 72], "visible": true},
				"engine": {"scenes": {"start": "Plain", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}},
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "imgui": {"enabled": true}, "vulkan": {"validation": {"enabled": true}, "pipelines": {"vxgi": false}}}}})");
			std::filesystem::create_directories(root.file("data/textures/skybox"));
			for (const char* face : {"front", "back", "up", "down", "right", "left"}) {
				zy::Image image;
				zy::Image::container_t pixels;
				for (int texel = 0; texel < 16; ++texel)
					pixels.insert(pixels.end(), {skyFaces[0], skyFaces[1], skyFaces[2], std::uint8_t(255)});
				image.loadFromBuffer(pixels, {4, 4}, 8, 4);
				ASSERT_TRUE(image.save(root.file(std::string("data/textures/skybox/") + face + ".png")));
			}
		}

		// The window resized from outside, as a user or a window manager does.
		void resize(::Window window, unsigned width, unsigned height) {
			XResizeWindow(observer, window, width, height);
			XSync(observer, False);
		}
	};
}

// The scale given at the start is past what the device (here reporting 16 MiB) holds at the
// window's size: brought down, said once. Three numbers typed into the console, each followed by
// a larger window: the area the window gains shows the sky, so frames were drawn at the new size
// and scale. Once the console is closed the whole view is sky.
TEST_F(X11RenderScale, ScalesFromTheCommandLineAndTheConsoleHoldThroughResizes) {
	const char* sanitizer = std::getenv("ASAN_OPTIONS");
	// The preloaded library comes before the sanitizer's runtime, which would refuse to start.
	start({"--engine.ext.vulkan.framebuffer.size=30"},
		{{"ALSOFT_DRIVERS", "null"}, {"LD_PRELOAD", ZY_VULKAN_FAULT_PATH}, {"ZY_TEST_DEVICE_HEAP", std::to_string(std::uint64_t(16) << 20)},
			{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}});
	const auto window = findWindow(true);
	ASSERT_TRUE(window) << output();
	focus(*window);
	// The GUI draws its own pointer while the console shows: kept inside the console, away from
	// the pixels looked at.
	pointAt(*window, 80, 60);
	// Typed only once the console is drawn (it fills so small a window): keys before it would go
	// nowhere. Black is the window before its first frame.
	const auto consoleShown = [](const zy::Image& image) { return rgbAt(image, 48, 60) != sky && rgbAt(image, 48, 60) != Rgb{0, 0, 0}; };
	shot(*window, consoleShown, zy::Image::vec2_t{96, 72});

	const struct {
		const char* scale;
		const char* taken;
		unsigned width, height;
	} steps[] = {{"2", "2.000", 128, 96}, {"0.5", "0.500", 160, 120}, {"-1", "1.000", 192, 144}};
	for (const auto& step : steps) {
		SCOPED_TRACE(step.scale);
		type(std::string("json engine.ext.vulkan.framebuffer.size = ") + step.scale);
		press(XK_Return);
		// The window changes once the view has the scale: frames may lag the keys by a second.
		ASSERT_TRUE(printed(std::string("Geometry render scale: ") + step.taken)) << output();
		// The console's echo and reply reach the terminal as well.
		EXPECT_TRUE(printed(std::string("]: > json engine.ext.vulkan.framebuffer.size = ") + step.scale + "\n")) << output();
		EXPECT_TRUE(printed(std::string("]: < Value `engine.ext.vulkan.framebuffer.size` set to `") + step.scale + "`\n")) << output();
		resize(*window, step.width, step.height);
		// The corner the window gained, above the console.
		const auto gained = [&](const zy::Image& image) { return rgbAt(image, step.width - 3, 2) == sky; };
		const auto image = shot(*window, gained, zy::Image::vec2_t{step.width, step.height});
		ASSERT_EQ(rgbAt(image, step.width - 3, 2), sky) << output();
	}

	press(XK_Escape);
	const std::vector<std::pair<unsigned, unsigned>> points{{2, 2}, {189, 2}, {2, 141}, {189, 141}, {96, 72}};
	const auto allSky = [&](const zy::Image& image) {
		for (const auto& [x, y] : points)
			if (rgbAt(image, x, y) != sky) return false;
		return true;
	};
	const auto image = shot(*window, allSky, zy::Image::vec2_t{192, 144});
	for (const auto& [x, y] : points) EXPECT_EQ(rgbAt(image, x, y), sky) << x << ", " << y;
	ASSERT_FALSE(exited()) << output();
	closeAndExpectNaturalEnd(*window);

	const auto text = output();
	for (const char* never : {"[ERROR]", "[FATAL]", "[Validation Layer]", "Sanitizer", "Segfault detected"})
		EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
	// The scale from the command line is the view's from its start: never put back to 1 by the scene.
	const auto first = text.find("Geometry render scale: ");
	ASSERT_NE(first, std::string::npos) << text;
	EXPECT_EQ(text.compare(first, 29, "Geometry render scale: 30.000"), 0) << text.substr(first, 40);
	std::size_t at = first;
	for (const char* said : {"Geometry render scale: 2.000", "Geometry render scale: 0.500", "Geometry render scale: 1.000"}) {
		at = text.find(said, at);
		EXPECT_NE(at, std::string::npos) << said << " in order in\n" << text;
		if (at == std::string::npos) break;
	}
	EXPECT_EQ(count(text, "[WARNING]"), 2u) << text;
	EXPECT_EQ(count(text, "The render size 96x72 at render scale 30.000 (engine.ext.vulkan.framebuffer.size) is 2880x2160, more than this device holds "
		"(16384 pixels a side, 80 bytes a pixel within half of its 16777216 bytes of memory): 373x280 is used"), 1u) << text;
	EXPECT_EQ(count(text, "engine.ext.vulkan.framebuffer.size -1 is no render scale (a number above 0): 1.000 is used"), 1u) << text;
}
