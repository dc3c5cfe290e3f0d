#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include <zy/utils/math/vector.h>
#include <zy/platform/windows/messages.h>

namespace spec::win32 { class Window; }

namespace spec::x11 {
	// Held state of every virtual-key code (mouse buttons included) at one moment.
	using KeyStates = std::bitset<256>;

	// What the window needs of the window system. The X11 layer is the real one;
	// tests put a fake in its place, so the window's own logic runs without a display.
	// Every call is made on the window's thread.
	class Native {
	public:
		virtual ~Native() = default;

		// The process's connection ("window class"): opened on the first window, closed after the last.
		// False without DISPLAY (the program runs headless); a display named there that gives no
		// connection within a few seconds ends the run (one FATAL line, exit status 1).
		virtual bool connect() = 0;
		virtual void disconnect() = 0;

		// Primary screen size and refresh rate in hertz.
		virtual pod::Vector<int, 2> screenSize() = 0;
		virtual int refreshRate() = 0;

		// A top-level window with that client area; 0 on failure. Its events go to `owner`.
		virtual win32::HWND createWindow(win32::Window* owner, pod::Vector<int, 2> position, pod::Vector<int, 2> size, const std::string& title) = 0;
		virtual void destroyWindow(win32::HWND) = 0;
		// Routes the events of a window made elsewhere to `owner` (null stops it).
		virtual void route(win32::HWND, win32::Window* owner) = 0;

		virtual pod::Vector<int, 2> outerPosition(win32::HWND) = 0;
		virtual pod::Vector<int, 2> outerSize(win32::HWND) = 0;
		virtual pod::Vector<int, 2> clientSize(win32::HWND) = 0;
		virtual void move(win32::HWND, pod::Vector<int, 2> outerPosition) = 0;
		virtual void resize(win32::HWND, pod::Vector<int, 2> clientSize) = 0;
		// Covers the screen from its top-left corner and raises the window.
		virtual void coverScreen(win32::HWND) = 0;
		virtual void show(win32::HWND, bool visible) = 0;
		virtual void setTitle(win32::HWND, const std::string& utf8) = 0;

		virtual std::uint32_t style(win32::HWND) = 0;
		virtual std::uint32_t exStyle(win32::HWND) = 0;
		virtual void setStyle(win32::HWND, std::uint32_t style, std::uint32_t exStyle) = 0;
		virtual void setFullscreen(win32::HWND, bool) = 0;

		// An icon from BGRA rows; null on failure.
		virtual win32::HICON createIcon(int width, int height, const unsigned char* bgra) = 0;
		virtual void destroyIcon(win32::HICON) = 0;
		virtual void setIcon(win32::HWND, win32::HICON) = 0;

		virtual win32::HCURSOR arrowCursor() = 0;
		virtual void setCursor(win32::HWND, win32::HCURSOR) = 0;
		// Confines the pointer to the window's client area; 0 releases any confinement.
		virtual void clipCursor(win32::HWND) = 0;
		virtual pod::Vector<int, 2> cursorPosition(win32::HWND) = 0;
		virtual void setCursorPosition(win32::HWND, pod::Vector<int, 2> client) = 0;
		virtual pod::Vector<int, 2> screenToClient(win32::HWND, pod::Vector<int, 2> screen) = 0;
		virtual win32::HWND capture() = 0;
		virtual void setCapture(win32::HWND) = 0;
		virtual void releaseCapture() = 0;
		// Leave tracking: one WM_MOUSELEAVE when the pointer next leaves the window.
		virtual void track(win32::HWND, bool) = 0;

		virtual win32::HWND foreground() = 0;
		virtual void setForeground(win32::HWND) = 0;
		virtual void flash(win32::HWND) = 0;

		// The system clipboard. Setting offers the text to every program (this one included) from the
		// window until another takes the clipboard over; reading gives the clipboard's text as UTF-8,
		// "" when it holds none or its owner does not answer in time.
		virtual void setClipboard(win32::HWND, const std::string& utf8) = 0;
		virtual std::string clipboard(win32::HWND) = 0;

		// Live key state, one query for all keys.
		virtual KeyStates keys() = 0;
		// Scan code of a virtual key, as key messages carry it in bits 16-23.
		virtual unsigned scanCode(unsigned virtualKey) = 0;

		// Hands every pending event of the connection, as messages, to the windows they belong to.
		virtual void pump() = 0;
		// Sleeps until the connection has an event or the timeout passes.
		virtual void wait(int milliseconds) = 0;

		virtual VkResult createSurface(VkInstance, win32::HWND, VkSurfaceKHR&) = 0;
	};

	// The window system in use: the X11 layer unless a test installed another.
	Native& native();
	// Installs `replacement` (null restores the X11 layer); returns the previous one.
	Native* setNative(Native* replacement);
}
