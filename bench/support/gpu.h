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
	namespace detail {
		enum class Up { nothing, device, renderer };
		inline Up up = Up::nothing;
		inline std::unique_ptr<spec::win32::Window> window;
	}

	// Gives the device and its window back, for a benchmark that starts the whole engine on a
	// window of its own; gpu() and renderer() make them again when asked next.
	inline void release() {
		using detail::up;
		if (up == detail::Up::nothing) return;
		ext::vulkan::destroy(false);
		up = detail::Up::nothing;
		ext::vulkan::device.window = nullptr;
		detail::window.reset();
	}

	// The device alone.
	inline bool gpu() {
		using detail::up;
		if (up != detail::Up::nothing) return true;
		if (detail::window || !std::getenv("DISPLAY")) return false;
		detail::window = std::make_unique<spec::win32::Window>(pod::Vector<int, 2>{256, 256}, zy::String("bench"));
		if (!detail::window->getHandle()) return false;
		ext::vulkan::settings::validation::enabled = false;
		ext::vulkan::device.window = detail::window.get();
		ext::vulkan::device.initialize();
		up = detail::Up::device;
		static bool registered = false;
		if (!registered) std::atexit(release);
		registered = true;
		return true;
	}

	// The whole renderer (swapchain, render modes, fallback textures) on the same window.
	inline bool renderer() {
		if (detail::up == detail::Up::renderer) return true;
		if (!gpu()) return false;
		ext::vulkan::device.destroy();
		ext::vulkan::initialize();
		detail::up = detail::Up::renderer;
		return true;
	}
}
