/*
 * Installs itself as the native window backend on construction and puts the earlier one back on
 * destruction, so window code running in between talks to it. Calls about one window read or write
 * its entry in a map keyed by handle, while focus, capture, clipboard and pointer are single
 * values for the whole fake. Tests set the public fields to choose the answers and read them to
 * see what was asked.
 */
#pragma once
// A window system without a display: answers the window's questions from plain
// fields and records what the window asked of it.

#include <map>
#include <vector>

#include <zy/platform/x11/native.h>

namespace test {
	class FakeNative : public spec::x11::Native {
	public:
		struct Window {
			pod::Vector<int, 2> position{};
			pod::Vector<int, 2> size{};
			std::string title;
			bool visible = true;
			std::uint32_t style = 0, exStyle = 0;
			bool fullscreen = false;
			spec::win32::HCURSOR cursor = 0;
			bool tracking = false;
			spec::win32::HICON icon = nullptr;
		};

		pod::Vector<int, 2> screen{1920, 1080};
		int rate = 144;
		int references = 0, opens = 0, closes = 0;
		std::map<spec::win32::HWND, Window> windows;
		// Handles count up from 1 and are not reused after destroyWindow, so 0 stays free to mean
		// no window in focus, clipped and captured.
		spec::win32::HWND nextHandle = 1;
		spec::win32::HWND focus = 0;
		spec::win32::HWND clipped = 0;
		spec::win32::HWND captured = 0;
		spec::x11::KeyStates held;
		int pumps = 0, flashes = 0, clipCalls = 0;
		bool iconsFail = false;
		std::vector<unsigned char> lastIconBytes;
		pod::Vector<int, 2> pointer{};
		std::string clipboardText;

		FakeNative() { previous = spec::x11::setNative(this); }
		// Nested fakes must go in the reverse order of their making, since each puts back the one
		// it found. Had it found itself, null goes in instead of a pointer to a dead object.
		~FakeNative() override { spec::x11::setNative(previous == this ? nullptr : previous); }

		bool connect() override {
			// Two connects followed by two disconnects leave opens and closes at 1 each: only the
			// outermost pair counts.
			if (references++ == 0) ++opens;
			return true;
		}
		void disconnect() override {
			if (references > 0 && --references == 0) ++closes;
		}
		pod::Vector<int, 2> screenSize() override { return screen; }
		int refreshRate() override { return rate; }

		spec::win32::HWND createWindow(spec::win32::Window*, pod::Vector<int, 2> position, pod::Vector<int, 2> size, const std::string& title) override {
			const auto handle = nextHandle++;
			windows[handle] = Window{position, size, title};
			return handle;
		}
		void destroyWindow(spec::win32::HWND handle) override { windows.erase(handle); }
		void route(spec::win32::HWND, spec::win32::Window*) override {}

		// Lookups through operator[] make a default entry for an unknown handle, so asking about a
		// destroyed window answers zeros and puts an entry back in the map.
		pod::Vector<int, 2> outerPosition(spec::win32::HWND h) override { return windows[h].position; }
		pod::Vector<int, 2> outerSize(spec::win32::HWND h) override { return windows[h].size; }
		pod::Vector<int, 2> clientSize(spec::win32::HWND h) override { return windows[h].size; }
		void move(spec::win32::HWND h, pod::Vector<int, 2> p) override { windows[h].position = p; }
		void resize(spec::win32::HWND h, pod::Vector<int, 2> s) override { windows[h].size = s; }
		void coverScreen(spec::win32::HWND h) override {
			windows[h].position = {};
			windows[h].size = screen;
		}
		void show(spec::win32::HWND h, bool visible) override { windows[h].visible = visible; }
		void setTitle(spec::win32::HWND h, const std::string& title) override { windows[h].title = title; }
		std::uint32_t style(spec::win32::HWND h) override { return windows[h].style; }
		std::uint32_t exStyle(spec::win32::HWND h) override { return windows[h].exStyle; }
		void setStyle(spec::win32::HWND h, std::uint32_t s, std::uint32_t e) override {
			windows[h].style = s;
			windows[h].exStyle = e;
		}
		void setFullscreen(spec::win32::HWND h, bool on) override { windows[h].fullscreen = on; }

		spec::win32::HICON createIcon(int width, int height, const unsigned char* bgra) override {
			// The bytes are kept before the failure check, so a test can inspect them even with
			// iconsFail set. At four bytes a pixel, a 16 by 16 icon copies 1024.
			lastIconBytes.assign(bgra, bgra + static_cast<std::size_t>(width) * height * 4);
			if (iconsFail) return nullptr;
			// The allocation only serves as a unique non-null handle; destroyIcon frees it.
			return new int(0);
		}
		void destroyIcon(spec::win32::HICON icon) override { delete static_cast<int*>(icon); }
		void setIcon(spec::win32::HWND h, spec::win32::HICON icon) override { windows[h].icon = icon; }

		spec::win32::HCURSOR arrowCursor() override { return 68; }
		void setCursor(spec::win32::HWND h, spec::win32::HCURSOR c) override { windows[h].cursor = c; }
		void clipCursor(spec::win32::HWND h) override {
			++clipCalls;
			clipped = h;
		}
		pod::Vector<int, 2> cursorPosition(spec::win32::HWND) override { return pointer; }
		void setCursorPosition(spec::win32::HWND, pod::Vector<int, 2> p) override { pointer = p; }
		pod::Vector<int, 2> screenToClient(spec::win32::HWND h, pod::Vector<int, 2> s) override {
			// With the window at (100, 50), screen point (130, 70) becomes (30, 20). No border is
			// taken off, as the client and outer sizes are the same here.
			return {s.x - windows[h].position.x, s.y - windows[h].position.y};
		}
		spec::win32::HWND capture() override { return captured; }
		void setCapture(spec::win32::HWND h) override { captured = h; }
		void releaseCapture() override { captured = 0; }
		void track(spec::win32::HWND h, bool on) override { windows[h].tracking = on; }
		spec::win32::HWND foreground() override { return focus; }
		void setForeground(spec::win32::HWND h) override { focus = h; }
		void flash(spec::win32::HWND) override { ++flashes; }
		void setClipboard(spec::win32::HWND, const std::string& utf8) override { clipboardText = utf8; }
		std::string clipboard(spec::win32::HWND) override { return clipboardText; }
		spec::x11::KeyStates keys() override { return held; }
		unsigned scanCode(unsigned virtualKey) override { return virtualKey == spec::win32::VK_LSHIFT ? 0x2A : 0; }
		void pump() override { ++pumps; }
		void wait(int) override {}
		// Fails without touching the surface argument, so no swapchain can be built on this fake's
		// windows.
		VkResult createSurface(VkInstance, spec::win32::HWND, VkSurfaceKHR&) override { return VK_ERROR_INITIALIZATION_FAILED; }

	private:
		spec::x11::Native* previous = nullptr;
	};
}
