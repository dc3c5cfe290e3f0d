/*
 * Implements the window on an X11 layer while keeping Win32-style messages, styles and handles. A
 * window either creates its native handle or borrows one, which previousProcedure marks, and the
 * destructor undoes just what was set up. Calls that change the size feed WM_SIZE to processEvent
 * themselves, so size and events are up to date on return. One file-level record names the
 * full-screen window, and moving or resizing that window is ignored.
 */
#include <zy/platform/windows/window.h>

#include <cstring>
#include <limits>

#include <zy/ext/imgui/focused.h>
#include <zy/platform/x11/native.h>
#include <zy/utils/io/log.h>

#include "input.h"

namespace {
	// Process-wide window state: which window is full screen, with the style and size it had before.
	spec::win32::Window* fullscreenWindow = nullptr;
	// Written when a window enters full screen and read by toggleFullscreen on the way back.
	std::uint32_t lastStyle = 0;
	std::uint32_t lastExStyle = 0;
	pod::Vector<unsigned int, 2> lastSize{};

	constexpr std::uint32_t windowedStyle = spec::win32::WS_VISIBLE | spec::win32::WS_OVERLAPPEDWINDOW;


	// Both components 0 or less stand for the whole screen.
	pod::Vector<int, 2> requestedSize(const pod::Vector<int, 2>& size) {
		// Both components have to be 0 or less: {0, 0} gives the screen size, but {0, 600} is
		// passed on unchanged.
		if (size.x <= 0 && size.y <= 0) return spec::x11::native().screenSize();
		return size;
	}
}

namespace spec::win32 {
	Window::MessageHandler Window::messageHandler = nullptr;

	Window::Window() = default;

	Window::Window(HWND wrapped) : handle(wrapped) {
		if (!handle) return;
		connected = spec::x11::native().connect();
		// Ties the borrowed handle to this object; the destructor removes the tie and leaves the
		// native window alive.
		spec::x11::native().route(handle, this);
		previousProcedure = 1;  // marks the handle as borrowed: never pumped here, never destroyed here
	}

	Window::Window(const pod::Vector<int, 2>& size, const zy::String& title) { create(size, title); }

	Window::~Window() {
		if (icon) spec::x11::native().destroyIcon(icon);
		if (previousProcedure) {
			spec::x11::native().route(handle, nullptr);
		} else {
			if (fullscreenWindow == this) fullscreenWindow = nullptr;
			// The handle is already 0 if WM_DESTROY came first, which avoids destroying the window
			// twice.
			if (handle) spec::x11::native().destroyWindow(handle);
		}
		// Follows the native calls above, since this may close the connection they use.
		if (connected) spec::x11::native().disconnect();
		clearEvents();
	}

	void Window::create(const pod::Vector<int, 2>& size, const zy::String& title) {
		// Process DPI awareness is the X server's business: nothing to set here.
		// Each window holds the connection open; the last one closes it.
		if (!connected) connected = spec::x11::native().connect();
		const auto requested = requestedSize(size);
		const auto screen = spec::x11::native().screenSize();
		// Centred: 800x600 on a 1920x1080 screen goes to (560, 240).
		const pod::Vector<int, 2> position{(screen.x - requested.x) / 2, (screen.y - requested.y) / 2};
		// Messages sent while the window is being made find no handle yet and are ignored.
		const HWND made = spec::x11::native().createWindow(this, position, requested, std::string(title));
		if (made) spec::x11::native().setStyle(made, windowedStyle, 0);
		handle = made;
		// Presses another window saw are not this one's.
		input::forgetChanges();
		// Needs the handle stored above, because both setSize and processEvent return early
		// without one. It brings clientSize up to date and queues window:Resized if that changed.
		setSize(requested);
	}

	// Resets full screen, cursor, tracking and capture, but leaves the native window and the
	// handle in place.
	void Window::terminate() {
		if (fullscreenWindow == this) {
			spec::x11::native().setFullscreen(handle, false);
			fullscreenWindow = nullptr;
		}
		// Also forgets a hidden cursor, so later cursor messages show the arrow.
		cursor = spec::x11::native().arrowCursor();
		spec::x11::native().setCursor(handle, cursor);
		spec::x11::native().track(handle, false);
		spec::x11::native().releaseCapture();
	}

	HWND Window::getHandle() const { return handle; }
	pod::Vector<int, 2> Window::getPosition() const { return handle ? spec::x11::native().outerPosition(handle) : pod::Vector<int, 2>{}; }
	pod::Vector<int, 2> Window::getSize() const { return handle ? spec::x11::native().clientSize(handle) : pod::Vector<int, 2>{}; }
	int Window::getRefreshRate() const { return spec::x11::native().refreshRate(); }
	pod::Vector<int, 2> Window::getResolution() { return spec::x11::native().screenSize(); }
	pod::Vector<int, 2> Window::getMousePosition() { return handle ? spec::x11::native().cursorPosition(handle) : pod::Vector<int, 2>{}; }

	bool Window::isFullscreen() const { return fullscreenWindow == this; }

	void Window::setPosition(const pod::Vector<int, 2>& position) {
		if (isFullscreen() || !handle) return;
		spec::x11::native().move(handle, position);
	}

	void Window::centerWindow() {
		if (isFullscreen() || !handle) return;
		// Uses the outer size, so the window is centred with its frame.
		const auto outer = spec::x11::native().outerSize(handle);
		const auto screen = spec::x11::native().screenSize();
		spec::x11::native().move(handle, {(screen.x - outer.x) / 2, (screen.y - outer.y) / 2});
	}

	void Window::setSize(const pod::Vector<int, 2>& size) {
		if (isFullscreen() || !handle) return;
		spec::x11::native().resize(handle, requestedSize(size));
		// As with a native resize, the size message arrives before the call returns.
		processEvent(WM_SIZE, SIZE_RESTORED, 0);
	}

	void Window::setTitle(const zy::String& title) {
		if (handle) spec::x11::native().setTitle(handle, std::string(title));
	}

	void Window::setIcon(const pod::Vector<int, 2>& size, unsigned char* rgba) {
		// The byte count comes from an image file's dimensions: refuse what cannot be an icon
		// rather than letting width x height x 4 overflow.
		if (!rgba || size.x <= 0 || size.y <= 0 || size.x > largestIconSide || size.y > largestIconSide) {
			ZY_LOG_ERROR("Refusing window icon of {}x{}{}", size.x, size.y, rgba ? "" : " without pixels");
			return;
		}
		const std::size_t pixels = static_cast<std::size_t>(size.x) * static_cast<std::size_t>(size.y);
		auto* bgra = static_cast<unsigned char*>(zy::allocator::allocate(pixels * 4));
		std::memset(bgra, 0, pixels * 4);
		for (std::size_t i = 0; i < pixels; ++i) {
			// Red and blue change places: the bytes (1, 2, 3, 4) become (3, 2, 1, 4).
			bgra[i * 4 + 0] = rgba[i * 4 + 2];
			bgra[i * 4 + 1] = rgba[i * 4 + 1];
			bgra[i * 4 + 2] = rgba[i * 4 + 0];
			bgra[i * 4 + 3] = rgba[i * 4 + 3];
		}
		if (HICON made = spec::x11::native().createIcon(size.x, size.y, bgra)) {
			// The new icon is set before the old one is destroyed, so the window does not refer to
			// a dead icon in between. If creation fails, the old icon stays.
			if (handle) spec::x11::native().setIcon(handle, made);
			if (icon) spec::x11::native().destroyIcon(icon);
			icon = made;
		}
		zy::allocator::deallocate(bgra, pixels * 4);
	}

	void Window::setVisible(bool visible) {
		if (handle) spec::x11::native().show(handle, visible);
	}

	void Window::setCursorVisible(bool visible) {
		// Remembered because focus and cursor messages apply it again; 0 hides the pointer.
		cursor = visible ? spec::x11::native().arrowCursor() : 0;
		if (handle) spec::x11::native().setCursor(handle, cursor);
	}

	void Window::clipToClientArea(bool clip) { spec::x11::native().clipCursor(clip ? handle : 0); }

	void Window::setMouseGrabbed(bool grabbed) {
		// Kept so that the clip can be restored after a resize or a focus change.
		mouseGrabbed = grabbed;
		clipToClientArea(grabbed);
	}

	// Leaves mouseGrabbed alone, so this clip lasts only until a resize or focus change applies
	// the stored setting.
	void Window::grabMouse(bool grabbed) { clipToClientArea(grabbed); }

	void Window::setMousePosition(const pod::Vector<int, 2>& position) {
		if (!handle) return;
		spec::x11::native().releaseCapture();
		spec::x11::native().setCursorPosition(handle, position);
		// The capture stays until a move message with no button held releases it.
		spec::x11::native().setCapture(handle);
	}

	void Window::setTracking(bool tracking) {
		if (handle) spec::x11::native().track(handle, tracking);
	}

	void Window::setKeyRepeatEnabled(bool enabled) { keyRepeat = enabled; }

	void Window::setClipboard(const std::string& utf8) {
		if (handle) spec::x11::native().setClipboard(handle, utf8);
	}

	std::string Window::getClipboard() { return handle ? spec::x11::native().clipboard(handle) : std::string(); }

	void Window::requestFocus() {
		if (!handle) return;
		// Another of this process's windows has the focus: take it over; otherwise ask for attention.
		const HWND current = spec::x11::native().foreground();
		if (current != 0) spec::x11::native().setForeground(handle);
		else spec::x11::native().flash(handle);
	}

	bool Window::hasFocus() const {
		// While ImGui has the focus this window counts as unfocused, so the next capture shows no
		// keys held.
		if (ext::imgui::focused) return false;
		return handle != 0 && spec::x11::native().foreground() == handle;
	}

	void Window::toggleFullscreen(bool borderless) {
		if (!handle) return;
		if (isFullscreen()) {
			// Cleared first, because setSize and centerWindow below do nothing while the window
			// counts as full screen.
			fullscreenWindow = nullptr;
			spec::x11::native().setFullscreen(handle, false);
			spec::x11::native().setStyle(handle, lastStyle, lastExStyle);
			setSize({static_cast<int>(lastSize.x), static_cast<int>(lastSize.y)});
			centerWindow();
			return;
		}
		const auto size = getSize();
		// Size and styles are saved before the changes below overwrite them.
		lastSize = {static_cast<unsigned int>(size.x), static_cast<unsigned int>(size.y)};
		lastStyle = spec::x11::native().style(handle);
		lastExStyle = spec::x11::native().exStyle(handle);
		if (borderless) {
			spec::x11::native().setStyle(handle, WS_POPUP, lastExStyle);
		} else {
			spec::x11::native().setStyle(handle, WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_APPWINDOW);
			spec::x11::native().setFullscreen(handle, true);
		}
		spec::x11::native().coverScreen(handle);
		spec::x11::native().show(handle, true);
		// Records the new size and queues window:Resized before the call returns.
		processEvent(WM_SIZE, SIZE_RESTORED, 0);
		// Borderless mode is not recorded, so isFullscreen stays false and the window can still be
		// moved and resized.
		if (!borderless) fullscreenWindow = this;
	}

	// Only tests whether a connection can be made. The comma expression drops it again and yields
	// true; after a failed connect there is nothing to drop.
	bool Window::registerWindowClass() { return spec::x11::native().connect() && (spec::x11::native().disconnect(), true); }

	VkResult Window::createSurface(VkInstance instance, VkSurfaceKHR& surface) {
		return spec::x11::native().createSurface(instance, handle, surface);
	}

	zy::stl::vector<std::string> Window::getExtensions(bool validation) {
		// Names the Xlib variant of the surface extension, in line with the X11 layer that
		// createSurface calls.
		zy::stl::vector<std::string> extensions{"VK_KHR_surface", "VK_KHR_xlib_surface"};
		if (validation) extensions.emplace_back("VK_EXT_debug_utils");
		return extensions;
	}

	void Window::display() {}
}
