#include "input.h"

#include <bitset>
#include <cfloat>
#include <cstdint>
#include <deque>

#include <imgui.h>

#include <zy/ext/imgui/focused.h>

// The GUI reads its input as state once a frame: a key that goes down and up again between two
// frames would never be seen, and two presses of different keys in one frame act as one (a text
// field takes one editing key a frame, after the frame's typed text). So every change waits in
// one queue, and each frame takes as many of them, oldest first, as it can see apart:
// - a key or button changes at most once a frame;
// - a key the GUI acts on (editing, navigation, shortcuts) goes down at most once a frame, and no
//   typed text follows it in that frame, nor a change of Ctrl, Shift, Alt or Super;
// - after a button changed, keys the GUI acts on, text and the pointer wait for the next frame;
// - while a text field is given the keyboard by code, typing waits for the frame after (the field
//   takes none in the frame it becomes active);
// - Escape pressed while the game has the keys is the game's, which opens the menu with it: typing
//   after it waits for the console's input line, or until the game has let the chance go by;
// - what waits holds back the later changes it must stay in order with.
// Letters and keys the GUI has no name for only keep to the first rule, so that ordinary typing
// goes no slower than the frames; a letter waits, though, until Ctrl is as it was when the letter
// was typed, which makes it a shortcut or not.

namespace {
	using namespace spec::win32;

	// Slots of io.KeysDown: the virtual-key codes themselves, and keypad Enter (an extended
	// Return) past them, as it is a key of its own to the GUI.
	constexpr int keySlots = 512;
	constexpr int keypadEnter = 0x0D + 256;
	constexpr int escape = 0x1B;
	constexpr int buttons = 5;
	// The game reads a key on its first tick after the key came, and a menu it opens then is
	// shown by that tick's GUI frame: typing waits for the menu through the frame in which the
	// game's Escape came and the one after.
	constexpr int framesToOpenTheMenu = 2;

	struct Change {
		enum class Kind : std::uint8_t { key, button, text, pointer };
		Kind kind = Kind::key;
		bool down = false;
		// Keeps its place among the other ordered changes.
		bool ordered = true;
		// A key the GUI acts on, going down.
		bool command = false;
		// A letter going down, which is a shortcut or not by Ctrl as it was when it was typed.
		bool letter = false;
		bool control = false;
		int index = 0;  // key slot or button
		ImWchar16 unit = 0;
		ImVec2 position{};
	};

	struct Queue {
		std::deque<Change> waiting;
		// What the coming frame has seen change.
		std::bitset<keySlots> keysChanged;
		std::bitset<buttons> buttonsChanged;
		bool commandPressed = false;
		bool buttonChanged = false;
		// The coming frame activates a text field by code, which takes no typing in that frame.
		bool typingHeld = false;
		// Frames left in which typing waits for the menu the game's Escape opens.
		int menuAwaited = 0;
		// Ctrl as the latest message left it: it decides whether a letter is a shortcut.
		bool control = false;
	};
	Queue queue;

	int keySlot(WPARAM code, LPARAM lparam) {
		if (code == 0x0D && (lparam & KF_EXTENDED_BIT)) return keypadEnter;
		return code < 256 ? static_cast<int>(code) : -1;
	}

	bool isModifier(int slot) {
		for (const unsigned code : {VK_CONTROL, VK_SHIFT, VK_MENU, VK_LWIN, VK_RWIN})
			if (slot == static_cast<int>(code)) return true;
		return false;
	}
	bool isLetter(int slot) { return slot >= 'A' && slot <= 'Z'; }

	bool isMapped(const ImGuiIO& io, int slot) {
		for (int key = 0; key < ImGuiKey_COUNT; ++key)
			if (io.KeyMap[key] == slot) return true;
		return false;
	}

	void modifiers(ImGuiIO& io) {
		io.KeyCtrl = io.KeysDown[VK_CONTROL];
		io.KeyShift = io.KeysDown[VK_SHIFT];
		io.KeyAlt = io.KeysDown[VK_MENU];
		io.KeySuper = io.KeysDown[VK_LWIN] || io.KeysDown[VK_RWIN];
	}

	Change keyChange(const ImGuiIO& io, int slot, bool down) {
		Change change;
		change.kind = Change::Kind::key;
		change.index = slot;
		change.down = down;
		const bool mapped = isMapped(io, slot);
		change.letter = mapped && isLetter(slot) && down;
		change.control = queue.control;
		// Letters keep only to their own order, so that typing is not held back; the rest the GUI
		// acts on, and the modifiers, keep to the order of the text.
		change.ordered = (mapped && !isLetter(slot)) || isModifier(slot);
		change.command = mapped && down && (!isLetter(slot) || queue.control);
		return change;
	}

	bool typingHeld() { return queue.typingHeld || queue.menuAwaited > 0; }

	// Whether the coming frame can take the change; it then has.
	bool take(ImGuiIO& io, const Change& change) {
		switch (change.kind) {
		case Change::Kind::key: {
			const int slot = change.index;
			if (io.KeysDown[slot] == change.down) return true;
			if (queue.keysChanged[slot]) return false;
			if (change.letter && io.KeyCtrl != change.control) return false;
			if (change.command && (queue.commandPressed || queue.buttonChanged || typingHeld())) return false;
			if (isModifier(slot) && queue.commandPressed) return false;
			io.KeysDown[slot] = change.down;
			queue.keysChanged[slot] = true;
			queue.commandPressed = queue.commandPressed || change.command;
			modifiers(io);
			return true;
		}
		case Change::Kind::button:
			if (io.MouseDown[change.index] == change.down) return true;
			if (queue.buttonsChanged[change.index]) return false;
			io.MouseDown[change.index] = change.down;
			queue.buttonsChanged[change.index] = true;
			queue.buttonChanged = true;
			return true;
		case Change::Kind::text:
			if (queue.commandPressed || queue.buttonChanged || typingHeld()) return false;
			io.AddInputCharacterUTF16(change.unit);
			return true;
		case Change::Kind::pointer:
			if (queue.buttonChanged) return false;
			io.MousePos = change.position;
			return true;
		}
		return true;
	}

	// Hands the coming frame every waiting change it can take, in order.
	void drain(ImGuiIO& io) {
		std::bitset<keySlots> keysHeld;
		std::bitset<buttons> buttonsHeld;
		bool orderHeld = false;
		for (auto it = queue.waiting.begin(); it != queue.waiting.end();) {
			const Change& change = *it;
			const bool key = change.kind == Change::Kind::key, button = change.kind == Change::Kind::button;
			const bool behind = (change.ordered && orderHeld) || (key && keysHeld[change.index]) || (button && buttonsHeld[change.index]);
			if (!behind && take(io, change)) {
				it = queue.waiting.erase(it);
				continue;
			}
			orderHeld = orderHeld || change.ordered;
			if (key) keysHeld[change.index] = true;
			if (button) buttonsHeld[change.index] = true;
			++it;
		}
	}

	void push(ImGuiIO& io, const Change& change) {
		// Pointer moves come without bound while keys wait: consecutive ones make one.
		if (change.kind == Change::Kind::pointer && !queue.waiting.empty() && queue.waiting.back().kind == Change::Kind::pointer)
			queue.waiting.back().position = change.position;
		else
			queue.waiting.push_back(change);
		drain(io);
	}

	void key(ImGuiIO& io, int slot, bool down) {
		if (slot < 0) return;
		if (slot == static_cast<int>(VK_CONTROL)) queue.control = down;
		// Not the GUI's: taken later, it would close the menu it opens.
		if (slot == escape && down && !ext::imgui::focused) {
			queue.menuAwaited = framesToOpenTheMenu;
			return;
		}
		push(io, keyChange(io, slot, down));
	}

	void button(ImGuiIO& io, int index, bool down) {
		Change change;
		change.kind = Change::Kind::button;
		change.index = index;
		change.down = down;
		push(io, change);
	}

	void text(ImGuiIO& io, ImWchar16 unit) {
		Change change;
		change.kind = Change::Kind::text;
		change.unit = unit;
		push(io, change);
	}

	void pointer(ImGuiIO& io, ImVec2 position) {
		Change change;
		change.kind = Change::Kind::pointer;
		change.position = position;
		push(io, change);
	}

	void releaseAll(ImGuiIO& io) {
		for (bool& down : io.KeysDown) down = false;
		for (bool& down : io.MouseDown) down = false;
		modifiers(io);
		queue = {};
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
	const auto at = [&] {
		return ImVec2(static_cast<float>(lowWord(static_cast<std::uint64_t>(lparam))), static_cast<float>(highWord(static_cast<std::uint64_t>(lparam))));
	};
	switch (message) {
	case WM_KEYDOWN:
	case WM_SYSKEYDOWN: key(io, keySlot(wparam, lparam), true); break;
	case WM_KEYUP:
	case WM_SYSKEYUP: key(io, keySlot(wparam, lparam), false); break;
	case WM_CHAR:
		// One UTF-16 unit a message; the GUI pairs surrogates itself.
		if (wparam > 0 && wparam < 0x10000) text(io, static_cast<ImWchar16>(wparam));
		break;
	case WM_MOUSEMOVE: pointer(io, at()); break;
	case WM_MOUSELEAVE: pointer(io, ImVec2(-FLT_MAX, -FLT_MAX)); break;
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
	// This frame sees what it has taken so far and what it can take now; the rest waits.
	drain(io);
	queue.keysChanged.reset();
	queue.buttonsChanged.reset();
	queue.commandPressed = false;
	queue.buttonChanged = false;
	queue.typingHeld = false;
	if (queue.menuAwaited > 0) --queue.menuAwaited;
}

void ext::imgui::input::holdTyping() {
	queue.typingHeld = true;
	queue.menuAwaited = 0;
}

void ext::imgui::input::reset() { queue = {}; }
