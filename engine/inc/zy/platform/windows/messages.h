#pragma once

#include <cstdint>

// The window's vocabulary: handles, message parameters, messages and styles under
// their usual names and values, so that the message logic reads the same whatever
// window system produces the messages (the X11 layer translates its events into them).
namespace spec::win32 {
	using HWND = unsigned long;     // native window id; 0 is none
	using HCURSOR = unsigned long;  // native cursor id; 0 shows no cursor
	using HICON = void*;            // icon made by the window system layer
	using WPARAM = std::uint64_t;
	using LPARAM = std::int64_t;
	using LRESULT = std::int64_t;
	using WNDPROC = std::intptr_t;

	inline constexpr unsigned WM_DESTROY = 0x0002;
	inline constexpr unsigned WM_SIZE = 0x0005;
	inline constexpr unsigned WM_SETFOCUS = 0x0007;
	inline constexpr unsigned WM_KILLFOCUS = 0x0008;
	inline constexpr unsigned WM_CLOSE = 0x0010;
	inline constexpr unsigned WM_SETCURSOR = 0x0020;
	inline constexpr unsigned WM_GETMINMAXINFO = 0x0024;
	inline constexpr unsigned WM_KEYDOWN = 0x0100;
	inline constexpr unsigned WM_KEYUP = 0x0101;
	inline constexpr unsigned WM_CHAR = 0x0102;
	inline constexpr unsigned WM_SYSKEYDOWN = 0x0104;
	inline constexpr unsigned WM_SYSKEYUP = 0x0105;
	inline constexpr unsigned WM_MOUSEMOVE = 0x0200;
	inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
	inline constexpr unsigned WM_LBUTTONUP = 0x0202;
	inline constexpr unsigned WM_RBUTTONDOWN = 0x0204;
	inline constexpr unsigned WM_RBUTTONUP = 0x0205;
	inline constexpr unsigned WM_MBUTTONDOWN = 0x0207;
	inline constexpr unsigned WM_MBUTTONUP = 0x0208;
	inline constexpr unsigned WM_MOUSEWHEEL = 0x020A;
	inline constexpr unsigned WM_XBUTTONDOWN = 0x020B;
	inline constexpr unsigned WM_XBUTTONUP = 0x020C;
	inline constexpr unsigned WM_ENTERSIZEMOVE = 0x0231;
	inline constexpr unsigned WM_EXITSIZEMOVE = 0x0232;
	inline constexpr unsigned WM_MOUSELEAVE = 0x02A3;

	inline constexpr WPARAM SIZE_RESTORED = 0;
	inline constexpr WPARAM SIZE_MINIMIZED = 1;
	inline constexpr WPARAM SIZE_MAXIMIZED = 2;
	inline constexpr unsigned HTCLIENT = 1;

	// Mouse-button bits of a pointer move's wparam.
	inline constexpr WPARAM MK_LBUTTON = 0x0001;
	inline constexpr WPARAM MK_RBUTTON = 0x0002;
	inline constexpr WPARAM MK_MBUTTON = 0x0010;
	inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
	inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
	inline constexpr WPARAM XBUTTON1 = 0x0001;  // high word of an extra button's wparam
	inline constexpr WPARAM XBUTTON2 = 0x0002;
	inline constexpr int WHEEL_DELTA = 120;

	// Key message lparam bits.
	inline constexpr LPARAM KF_EXTENDED_BIT = 1ll << 24;
	inline constexpr LPARAM KF_REPEAT_BIT = 1ll << 30;
	inline constexpr LPARAM KF_UP_BITS = (1ll << 30) | (1ll << 31);

	// Virtual-key codes the window itself refers to.
	inline constexpr unsigned VK_LBUTTON = 0x01;
	inline constexpr unsigned VK_RBUTTON = 0x02;
	inline constexpr unsigned VK_MBUTTON = 0x04;
	inline constexpr unsigned VK_XBUTTON1 = 0x05;
	inline constexpr unsigned VK_XBUTTON2 = 0x06;
	inline constexpr unsigned VK_SHIFT = 0x10;
	inline constexpr unsigned VK_CONTROL = 0x11;
	inline constexpr unsigned VK_MENU = 0x12;
	inline constexpr unsigned VK_LWIN = 0x5B;
	inline constexpr unsigned VK_RWIN = 0x5C;
	inline constexpr unsigned VK_LSHIFT = 0xA0;
	inline constexpr unsigned VK_RSHIFT = 0xA1;
	inline constexpr unsigned VK_LCONTROL = 0xA2;
	inline constexpr unsigned VK_RCONTROL = 0xA3;
	inline constexpr unsigned VK_LMENU = 0xA4;
	inline constexpr unsigned VK_RMENU = 0xA5;

	// Window styles: a window with a frame, a bare popup, and the full-screen extra.
	inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
	inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
	inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000u;
	inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;
	inline constexpr std::uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000u;
	inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000u;

	// Message parameters packed and unpacked as the messages carry them.
	constexpr LPARAM makeLParam(int low, int high) {
		return static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(low))) |
			(static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
	}
	constexpr int lowWord(std::uint64_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }
	constexpr int highWord(std::uint64_t value) { return static_cast<std::int16_t>((value >> 16) & 0xFFFF); }
}
