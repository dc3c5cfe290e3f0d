// Settings that size what the renderer makes on the device, asked past it or as no size at all,
// seen from outside: a framebuffer size of nothing takes the window's, one past the device's images
// or memory is brought down to what it holds, the graph's buffers start within it, and limits of
// what documents and downloads may bring allocate nothing up front. Each value past the device is
// said once with what is used, frames are drawn, and closing the window ends the run cleanly.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/client_process.h"

namespace {
	class X11DeviceBounds : public test::ClientProcess {
	protected:
		void SetUp() override {
			test::ClientProcess::SetUp();
			if (IsSkipped() || HasFatalFailure()) return;
			putLitScene(3, "Three frames");
			std::filesystem::copy_file(ZY_TEST_SOURCE_DIR "/data/scripts/json.lua", root.file("data/scripts/json.lua"));
		}

		// Runs the deferred scene "Lit" at the framebuffer size given (and the engine.graph and
		// engine.http settings, when given) until three frames are drawn and the sky shows; closes
		// the window, expects a clean end, and gives what the run printed. With `heap`, the device
		// reports no more than that many bytes of memory.
		std::string run(const std::string& size, const std::string& more = "", std::uint64_t heap = 0) {
			root.put("data/config.json", R"({"window": {"size": [160, 120], "visible": true},
				"engine": {"scenes": {"start": "Lit", "textures": {"max": {"2D": 8, "cube": 2}}, "vxgi": {"cascades": 1}}, )" + more + R"(
					"ext": {"lua": {"modules": {"json": "/json.lua"}}, "vulkan": {"validation": {"enabled": true}, "framebuffer": {"size": )" + size + "}}}}}");
			std::vector<std::pair<std::string, std::string>> environment{{"ALSOFT_DRIVERS", "null"}};
			if (heap) {
				const char* sanitizer = std::getenv("ASAN_OPTIONS");
				// The preloaded library comes before the sanitizer's runtime, which would refuse to start.
				environment.insert(environment.end(), {{"LD_PRELOAD", ZY_VULKAN_FAULT_PATH}, {"ZY_TEST_DEVICE_HEAP", std::to_string(heap)},
					{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}});
			}
			start({}, environment);
			const auto window = findWindow(true);
			EXPECT_TRUE(window) << output();
			if (!window) return output();
			EXPECT_TRUE(printed("Three frames")) << output();
			// The identity camera shows the sky box across the window.
			const auto sky = [&](const zy::Image& frame) { return rgbAt(frame, 80, 100) == skyColour; };
			const auto image = shot(*window, sky);
			EXPECT_EQ(rgbAt(image, 80, 100), skyColour) << size << "\n" << output();
			// A window that went with its run cannot be asked to close.
			if (exited()) {
				ADD_FAILURE() << "the run ended by itself with status " << waitForExit() << "\n" << output();
				return output();
			}
			closeAndExpectNaturalEnd(*window);
			const auto text = output();
			for (const char* never : {"[ERROR]", "[FATAL]", "[Validation Layer]", "Sanitizer", "Segfault detected"})
				EXPECT_EQ(text.find(never), std::string::npos) << never << " in\n" << text;
			return text;
		}

		const std::array<int, 3> skyColour{132, 176, 227};
	};
}

// [0, 0] is the window's size, as a window size of 0 is the screen's; a size below 1 is no size:
// the window's too, said once.
TEST_F(X11DeviceBounds, AFramebufferSizeOfNothingDrawsAtTheWindowsSize) {
	auto text = run("[0, 0]");
	EXPECT_EQ(count(text, "[WARNING]"), 0u) << text;

	text = run("[-5, -5]");
	EXPECT_EQ(count(text, "[WARNING]"), 1u) << text;
	EXPECT_EQ(count(text, "engine.ext.vulkan.framebuffer.size [-5,-5] is not a width and a height of at least 1: the window's size 160x120 is used"), 1u)
		<< text;
}

// Past the device's 2-D images or past what its memory holds, the render size is brought down to
// what it holds, said once: no image of a side past the device's and none that cannot be
// allocated is asked for. Lavapipe's 2 GiB hold 3663x3663, a frame of which it draws in about
// 45 s: the device here reports 16 MiB, which hold 323x323 (its 16384 pixels a side are its own).
TEST_F(X11DeviceBounds, AFramebufferSizePastTheDeviceIsBroughtDown) {
	const struct {
		const char* size;
		const char* said;
	} cases[] = {
		{"[16384, 16384]", "The render size 16384x16384 "},
		{"[65535, 65535]", "The render size 65535x65535 "},
		{"[1e308, 1e308]", "The render size 4294967295x4294967295 "},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size);
		const auto text = run(c.size, "", std::uint64_t(16) << 20);
		EXPECT_EQ(count(text, "[WARNING]"), 1u) << text;
		EXPECT_EQ(count(text, std::string(c.said) + "(engine.ext.vulkan.framebuffer.size, or the window's) is more than this device holds (16384 "
			"pixels a side, 80 bytes a pixel within half of its 16777216 bytes of memory): 323x323 is used"), 1u) << text;
		if (HasFatalFailure()) return;
	}
}

// The graph's buffers start within the device, said once with the count used; the limits on what a
// document's images and buffers or a download may be allocate nothing up front: any value is kept.
TEST_F(X11DeviceBounds, SettingsThatSizeAllocationsStayWithinTheDevice) {
	const auto text = run("[0, 0]", R"("graph": {"initial buffer elements": 1e12, "max buffer size": 1e12, "max image size": 1e12},
		"http": {"max body bytes": 1e20},)");
	EXPECT_EQ(count(text, "[WARNING]"), 1u) << text;
	// Lavapipe's storage buffers reach 128 MiB, an eighth of its memory's half for render targets.
	EXPECT_EQ(count(text, "engine.graph.initial buffer elements 1000000000000 is more than this device's buffers hold (134217728 bytes a buffer, "
		"134217728 bytes of memory for all of them): 190650 are used"), 1u) << text;
}
