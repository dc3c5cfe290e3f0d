#include "input.h"

#include <bitset>
#include <cfloat>
#include <cstdint>

#include <imgui.h>

namespace {
	using namespace spec::win32;

	// Slots of io.KeysDown: the virtual-key codes themselves, and keypad Enter (an extended
	// Return) past them, as it is a key of its own to the GUI.
	constexpr int keySlots = 512;
	constexpr int keypadEnter = 0x0D + 256;
	constexpr int buttons = 5;

	// Keys and buttons that went down after the last frame began, and those of them already let go:
	// a press and release between two frames would otherwise never be seen.
	struct Pending {
		std::bitset<keySlots> unseenKeys;
		std::bitset<keySlots> releasedKeys;
		std::bitset<buttons> unseenButtons;
		std::bitset<buttons> releasedButtons;
	};
	Pending pending;

	int keySlot(WPARAM code, LPARAM lparam) {
		if (code == 0x0D && (lparam & KF_EXTENDED_BIT)) return keypadEnter;
		return code < 256 ? static_cast<int>(code) : -1;
	}

	void modifiers(ImGuiIO& io) {
		io.KeyCtrl = io.KeysDown[VK_CONTROL];
		io.KeyShift = io.KeysDown[VK_SHIFT];
		io.KeyAlt = io.KeysDown[VK_MENU];
		io.KeySuper = io.KeysDown[VK_LWIN] || io.KeysDown[VK_RWIN];
	}

	void key(ImGuiIO& io, int slot, bool down) {
		if (slot < 0) return;
		if (down) {
			io.KeysDown[slot] = true;
			pending.unseenKeys[slot] = true;
			pending.releasedKeys[slot] = false;
		} else if (pending.unseenKeys[slot]) {
			pending.releasedKeys[slot] = true;
		} else {
			io.KeysDown[slot] = false;
		}
		modifiers(io);
	}

	void button(ImGuiIO& io, int index, bool down) {
		if (down) {
			io.MouseDown[index] = true;
			pending.unseenButtons[index] = true;
			pending.releasedButtons[index] = false;
		} else if (pending.unseenButtons[index]) {
			pending.releasedButtons[index] = true;
		} else {
			io.MouseDown[index] = false;
		}
	}

	void releaseAll(ImGuiIO& io) {
		for (bool& down : io.KeysDown) down = false;
		for (bool& down : io.MouseDown) down = false;
		modifiers(io);
		pending = {};
	}
}

void ext::imgui::input::configure(ImGuiIO& io) {
	io.BackendPlatformName = "zy window";
	io.KeyMap[ImGuiKey_Tab] = 0x09;
	io.KeyMap[ImGuiKey_LeftArrow] = 0x25;
	io.KeyMap[ImGuiKey_RightArrow] = 0x27;
	io.KeyMap[ImGuiKey_UpArrow] = 0x26;
	io.KeyMap[ImGuiKey_DownArrow] = 0x28;
	io.KeyMap[ImGuiKey_PageUp] = 0x21;
	io.KeyMap[ImGuiKey_PageDown] = 0x22;
	io.KeyMap[ImGuiKey_Home] = 0x24;
	io.KeyMap[ImGuiKey_End] = 0x23;
	io.KeyMap[ImGuiKey_Insert] = 0x2D;
	io.KeyMap[ImGuiKey_Delete] = 0x2E;
	io.KeyMap[ImGuiKey_Backspace] = 0x08;
	io.KeyMap[ImGuiKey_Space] = 0x20;
	io.KeyMap[ImGuiKey_Enter] = 0x0D;
	io.KeyMap[ImGuiKey_Escape] = 0x1B;
	io.KeyMap[ImGuiKey_KeyPadEnter] = keypadEnter;
	io.KeyMap[ImGuiKey_A] = 'A';
	io.KeyMap[ImGuiKey_C] = 'C';
	io.KeyMap[ImGuiKey_V] = 'V';
	io.KeyMap[ImGuiKey_X] = 'X';
	io.KeyMap[ImGuiKey_Y] = 'Y';
	io.KeyMap[ImGuiKey_Z] = 'Z';
}

LRESULT ext::imgui::input::handle(HWND, unsigned message, WPARAM wparam, LPARAM lparam) {
	if (!ImGui::GetCurrentContext()) return 0;
	ImGuiIO& io = ImGui::GetIO();
	switch (message) {
	case WM_KEYDOWN:
	case WM_SYSKEYDOWN: key(io, keySlot(wparam, lparam), true); break;
	case WM_KEYUP:
	case WM_SYSKEYUP: key(io, keySlot(wparam, lparam), false); break;
	case WM_CHAR:
		// One UTF-16 unit a message; the GUI pairs surrogates itself.
		if (wparam > 0 && wparam < 0x10000) io.AddInputCharacterUTF16(static_cast<ImWchar16>(wparam));
		break;
	case WM_MOUSEMOVE: io.MousePos = ImVec2(static_cast<float>(lowWord(static_cast<std::uint64_t>(lparam))), static_cast<float>(highWord(static_cast<std::uint64_t>(lparam)))); break;
	case WM_MOUSELEAVE: io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); break;
	case WM_LBUTTONDOWN: button(io, 0, true); break;
	case WM_LBUTTONUP: button(io, 0, false); break;
	case WM_RBUTTONDOWN: button(io, 1, true); break;
	case WM_RBUTTONUP: button(io, 1, false); break;
	case WM_MBUTTONDOWN: button(io, 2, true); break;
	case WM_MBUTTONUP: button(io, 2, false); break;
	case WM_XBUTTONDOWN: button(io, highWord(wparam) == static_cast<int>(XBUTTON1) ? 3 : 4, true); break;
	case WM_XBUTTONUP: button(io, highWord(wparam) == static_cast<int>(XBUTTON1) ? 3 : 4, false); break;
	case WM_MOUSEWHEEL: io.MouseWheel += static_cast<float>(highWord(wparam)) / static_cast<float>(WHEEL_DELTA); break;
	case WM_KILLFOCUS: releaseAll(io); break;
	default: break;
	}
	return 0;
}

void ext::imgui::input::beginFrame(ImGuiIO& io) {
	// Let go of what the last frame saw pressed and was released since.
	for (std::size_t slot = 0; slot < pending.releasedKeys.size(); ++slot)
		if (pending.releasedKeys[slot] && !pending.unseenKeys[slot]) {
			io.KeysDown[slot] = false;
			pending.releasedKeys[slot] = false;
		}
	for (std::size_t index = 0; index < pending.releasedButtons.size(); ++index)
		if (pending.releasedButtons[index] && !pending.unseenButtons[index]) {
			io.MouseDown[index] = false;
			pending.releasedButtons[index] = false;
		}
	modifiers(io);
	// This frame sees every press so far.
	pending.unseenKeys.reset();
	pending.unseenButtons.reset();
}

void ext::imgui::input::reset() { pending = {}; }
