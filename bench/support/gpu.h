#pragma once
// The device for a benchmark run: one window and one device (lavapipe under an X display) made
// on first use, without validation, and released at exit. False without a display.
#include <cstdlib>
#include <memory>

#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/platform/windows/window.h>

namespace bench {
	inline bool gpu() {
		static std::unique_ptr<spec::win32::Window> window;
		static bool up = false;
		if (window) return up;
		if (!std::getenv("DISPLAY")) return false;
		window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{64, 64}, zy::String("bench"));
		if (!window->getHandle()) return false;
		ext::vulkan::settings::validation::enabled = false;
		ext::vulkan::device.window = window.get();
		ext::vulkan::device.initialize();
		up = true;
		std::atexit([] {
			ext::vulkan::destroy(false);
			ext::vulkan::device.window = nullptr;
			window.reset();
		});
		return true;
	}
}
