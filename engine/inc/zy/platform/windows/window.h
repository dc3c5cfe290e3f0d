#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include <zy/platform/universal/window.h>
#include <zy/utils/math/vector.h>
#include <zy/platform/windows/messages.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/string/unicode.h>

namespace spec::win32 {
	// The engine's one native window (an X11 window behind the usual window
	// vocabulary). Owned by the host; used on the thread that created it.
	class Window : public spec::uni::Window {
	public:
		WNDPROC previousProcedure = 0;  // set when wrapping a window made elsewhere
		HWND handle = 0;
		HCURSOR cursor = 0;             // shown over the client area; 0 shows none
		HICON icon = nullptr;
		pod::Vector<int, 2> clientSize{};  // as last reported by "window:Resized"
		bool keyRepeat = true;
		bool resizing = false;
		bool mouseInside = false;
		bool mouseGrabbed = false;
		std::uint16_t highSurrogate = 0;
		bool keyEvents = true;
		bool pollKeys = false;

		// Offered every message before the window handles it (the debug GUI's input);
		// a non-zero result consumes the message.
		using MessageHandler = LRESULT (*)(HWND, unsigned, WPARAM, LPARAM);
		static MessageHandler messageHandler;

		Window();
		explicit Window(HWND wrapped);
		Window(const pod::Vector<int, 2>& size, const zy::String& title);
		~Window();

		void create(const pod::Vector<int, 2>& size, const zy::String& title);
		void terminate();

		HWND getHandle() const;
		pod::Vector<int, 2> getPosition() const;
		pod::Vector<int, 2> getSize() const;
		int getRefreshRate() const;
		static pod::Vector<int, 2> getResolution();
		pod::Vector<int, 2> getMousePosition();

		void setPosition(const pod::Vector<int, 2>& position);
		void centerWindow();
		void setSize(const pod::Vector<int, 2>& size);
		void setTitle(const zy::String& title);
		// Largest icon side: _NET_WM_ICON and every icon cache stay far below it. An icon file is
		// decoded within it, its header checked before any pixel is.
		static constexpr int largestIconSide = 4096;
		void setIcon(const pod::Vector<int, 2>& size, unsigned char* rgba);
		void setVisible(bool visible);
		void setCursorVisible(bool visible);
		void setMouseGrabbed(bool grabbed);
		void grabMouse(bool grabbed);
		void setMousePosition(const pod::Vector<int, 2>& position);
		void setTracking(bool tracking);
		void setKeyRepeatEnabled(bool enabled);
		// The system clipboard's text, offered from this window; read as UTF-8.
		void setClipboard(const std::string& utf8);
		std::string getClipboard();
		void requestFocus();
		bool hasFocus() const;
		void toggleFullscreen(bool borderless);
		bool registerWindowClass();

		VkResult createSurface(VkInstance instance, VkSurfaceKHR& surface);
		static zy::stl::vector<std::string> getExtensions(bool validation);
		void display();

		// Events: one message in, queued events out; pumping; delivery as hooks.
		// The window's own procedure: offers the message to messageHandler, then processEvent.
		LRESULT onMessage(unsigned message, WPARAM wparam, LPARAM lparam);
		void processEvent(unsigned message, WPARAM wparam, LPARAM lparam);
		void processEvents();
		bool pollEvents(bool block);

		// Keyboard and mouse capture by key name.
		void bufferInputs();
		static bool isKeyPressed(const std::string& name);
		static std::string getKey(std::uint64_t code, std::int64_t lparam);

	private:
		bool connected = false;  // holds a reference on the window system's connection
		bool isFullscreen() const;
		void clipToClientArea(bool clip);
	};
}
