/*
 * Maps between virtual-key codes, key names and the engine's input flags. bufferInputs fills the
 * flags from the live key state and the latch of pending changes, and heldKeyCodes reads them back
 * for polled key events. getKey names the key of an event; isKeyPressed goes the other way, from a
 * name to the live state. The two use separate vocabularies: code 0x21 is named PAGEUP in events
 * but looked up as PRIOR.
 */
#include <zy/platform/windows/window.h>

#include <array>

#include <fmt/format.h>
#include <string_view>

#include <zy/platform/x11/native.h>
#include <zy/utils/string/helpers.h>

#include "input.h"

namespace spec::win32::input {
	// Set by wheel messages, then read and zeroed by bufferInputs.
	float lastMouseWheel = 0.0f;
}

namespace {
	using namespace spec::win32;
	namespace states = zy::inputs::kbm::states;

	// Name of the key of a key message: virtual-key code, with the message's lparam
	// telling left from right where the code alone does not.
	std::string keyName(std::uint64_t code, std::int64_t lparam) {
		// Letter codes equal their ASCII capitals, so 0x41 becomes "A".
		if (code >= 0x41 && code <= 0x5A) return std::string(1, static_cast<char>(code));
		if (code >= 0x30 && code <= 0x39) return fmt::format("Num{}", code - 0x30);
		if (code >= 0x60 && code <= 0x69) return fmt::format("Numpad{}", code - 0x60);
		// 0x74 gives 0x74 - 0x70 + 1 = 5, hence "F5"; the range ends at F15.
		if (code >= 0x70 && code <= 0x7E) return fmt::format("F{}", code - 0x70 + 1);
		const bool extended = lparam & KF_EXTENDED_BIT;
		switch (code) {
		case 0x08: return "BackSpace";
		case 0x09: return "Tab";
		case 0x0D: return "Enter";
		case 0x10: {
			// Bits 16 to 23 of lparam hold the scan code, which tells the two Shift keys apart.
			// The left key's scan code is asked for once and kept; a value that differs from it,
			// including an lparam of 0, counts as the right key.
			static const unsigned lShift = spec::x11::native().scanCode(VK_LSHIFT);
			return ((static_cast<std::uint64_t>(lparam) >> 16) & 0xFF) == lShift ? "LShift" : "RShift";
		}
		// For Control and Alt, the extended bit marks the right-hand key.
		case 0x11: return extended ? "RControl" : "LControl";
		case 0x12: return extended ? "RAlt" : "LAlt";
		case 0x13: return "Pause";
		case 0x1B: return "Escape";
		case 0x20: return "Space";
		case 0x21: return "PageUp";
		case 0x22: return "PageDown";
		case 0x23: return "End";
		case 0x24: return "Home";
		case 0x25: return "Left";
		case 0x26: return "Up";
		case 0x27: return "Right";
		case 0x28: return "Down";
		case 0x2D: return "Insert";
		case 0x2E: return "Delete";
		case 0x5B: return "LSystem";
		case 0x5C: return "RSystem";
		case 0x5D: return "Menu";
		case 0x6A: return "Multiply";
		case 0x6B: return "Add";
		case 0x6D: return "Subtract";
		case 0x6F: return "Divide";
		case 0xBA: return "SemiColon";
		case 0xBB: return "Equal";
		case 0xBC: return "Comma";
		case 0xBD: return "Dash";
		case 0xBE: return "Period";
		case 0xBF: return "Slash";
		case 0xC0: return "Tilde";
		case 0xDB: return "LBracket";
		case 0xDC: return "BackSlash";
		case 0xDD: return "RBracket";
		case 0xDE: return "Quote";
		// Codes without a name become decimal text: 0x90 gives "144".
		default: return std::to_string(static_cast<std::int32_t>(code));
		}
	}

	// Ties an input flag to the code read for it. The code indexes the 256-entry tables of the
	// latch, and captured() does not check it, so it must stay below 256.
	struct Captured {
		zy::inputs::Relaxed<bool>* flag;
		unsigned code;
	};

	// Every flag the capture fills, in capture order, with the virtual key read for it.
	// Modifiers are read by their left and right codes, so they do not depend on key messages.
	const std::array<Captured, 104> captureList{{
		{&states::LShift, 0xA0}, {&states::RShift, 0xA1}, {&states::LAlt, 0xA4}, {&states::RAlt, 0xA5},
		{&states::LControl, 0xA2}, {&states::RControl, 0xA3}, {&states::LSystem, 0x5B}, {&states::RSystem, 0x5C},
		{&states::Menu, 0x5D},
		{&states::SemiColon, 0xBA}, {&states::Slash, 0xBF}, {&states::Equal, 0xBB}, {&states::Dash, 0xBD},
		{&states::LBracket, 0xDB}, {&states::RBracket, 0xDD}, {&states::Comma, 0xBC}, {&states::Period, 0xBE},
		{&states::Quote, 0xDE}, {&states::BackSlash, 0xDC}, {&states::Tilde, 0xC0},
		{&states::Escape, 0x1B}, {&states::Space, 0x20}, {&states::Enter, 0x0D}, {&states::BackSpace, 0x08},
		{&states::Tab, 0x09}, {&states::PageUp, 0x21}, {&states::PageDown, 0x22}, {&states::End, 0x23},
		{&states::Home, 0x24}, {&states::Insert, 0x2D}, {&states::Delete, 0x2E},
		{&states::Add, 0x6B}, {&states::Subtract, 0x6D}, {&states::Multiply, 0x6A}, {&states::Divide, 0x6F},
		{&states::Pause, 0x13},
		{&states::F1, 0x70}, {&states::F2, 0x71}, {&states::F3, 0x72}, {&states::F4, 0x73}, {&states::F5, 0x74},
		{&states::F6, 0x75}, {&states::F7, 0x76}, {&states::F8, 0x77}, {&states::F9, 0x78}, {&states::F10, 0x79},
		{&states::F11, 0x7A}, {&states::F12, 0x7B}, {&states::F13, 0x7C}, {&states::F14, 0x7D}, {&states::F15, 0x7E},
		{&states::Left, 0x25}, {&states::Right, 0x27}, {&states::Up, 0x26}, {&states::Down, 0x28},
		{&states::Numpad0, 0x60}, {&states::Numpad1, 0x61}, {&states::Numpad2, 0x62}, {&states::Numpad3, 0x63},
		{&states::Numpad4, 0x64}, {&states::Numpad5, 0x65}, {&states::Numpad6, 0x66}, {&states::Numpad7, 0x67},
		{&states::Numpad8, 0x68}, {&states::Numpad9, 0x69},
		{&states::Q, 'Q'}, {&states::W, 'W'}, {&states::E, 'E'}, {&states::R, 'R'}, {&states::T, 'T'},
		{&states::Y, 'Y'}, {&states::U, 'U'}, {&states::I, 'I'}, {&states::O, 'O'}, {&states::P, 'P'},
		{&states::A, 'A'}, {&states::S, 'S'}, {&states::D, 'D'}, {&states::F, 'F'}, {&states::G, 'G'},
		{&states::H, 'H'}, {&states::J, 'J'}, {&states::K, 'K'}, {&states::L, 'L'}, {&states::Z, 'Z'},
		{&states::X, 'X'}, {&states::C, 'C'}, {&states::V, 'V'}, {&states::B, 'B'}, {&states::N, 'N'},
		{&states::M, 'M'},
		{&states::Num1, 0x31}, {&states::Num2, 0x32}, {&states::Num3, 0x33}, {&states::Num4, 0x34},
		{&states::Num5, 0x35}, {&states::Num6, 0x36}, {&states::Num7, 0x37}, {&states::Num8, 0x38},
		{&states::Num9, 0x39}, {&states::Num0, 0x30},
		{&states::Mouse1, 0x01}, {&states::Mouse2, 0x02}, {&states::Mouse3, 0x04},
	}};

	// Names isKeyPressed knows, upper-cased, with their virtual keys.
	unsigned pressedVocabulary(const std::string& name) {
		// Letters and top-row digits are their own codes, so "5" is 0x35.
		if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9'))) return static_cast<unsigned char>(name[0]);
		// "NUM5" gives 0x60 + 5 = 0x65, a numpad key.
		if (name.size() == 4 && name.starts_with("NUM") && name[3] >= '0' && name[3] <= '9') return 0x60u + (name[3] - '0');
		// At most two digits follow the F, which keeps stoi in range. "F12" gives 0x70 + 11 =
		// 0x7B, while "F05" and "F16" fall through to the table and end as 0.
		if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
			const std::string digits = name.substr(1);
			if (digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0') {
				const int n = std::stoi(digits);
				if (n >= 1 && n <= 15) return 0x70u + (n - 1);
			}
		}
		static constexpr std::pair<std::string_view, unsigned> named[] = {
			{"ESCAPE", 0x1B}, {"ENTER", 0x0D}, {"BACK", 0x08}, {"TAB", 0x09}, {"PAUSE", 0x13},
			{" ", 0x20}, {"SPACE", 0x20},
			{"PRIOR", 0x21}, {"NEXT", 0x22}, {"END", 0x23}, {"HOME", 0x24}, {"INSERT", 0x2D}, {"DELETE", 0x2E},
			{"LEFT", 0x25}, {"UP", 0x26}, {"RIGHT", 0x27}, {"DOWN", 0x28},
			{"LSHIFT", 0xA0}, {"RSHIFT", 0xA1}, {"LCONTROL", 0xA2}, {"RCONTROL", 0xA3}, {"LALT", 0xA4}, {"RALT", 0xA5},
			{"LSYSTEM", 0x5B}, {"RSYSTEM", 0x5C}, {"APPS", 0x5D},
			{"+", 0x6B}, {"-", 0x6D}, {"*", 0x6A}, {"/", 0x6F},
			{"OEM1", 0xBA}, {"OEM+", 0xBB}, {"OEMCOMMA", 0xBC}, {"OEM-", 0xBD}, {"OEMPERIOD", 0xBE}, {"OEM2", 0xBF}, {"OEM3", 0xC0},
			{"OEM4", 0xDB}, {"OEM5", 0xDC}, {"OEM6", 0xDD}, {"OEM7", 0xDE},
			{"MOUSE1", 0x01}, {"MOUSE2", 0x02}, {"MOUSE3", 0x04}, {"XBUTTON1", 0x05}, {"XBUTTON2", 0x06},
		};
		// Names must match exactly, so the caller upper-cases them first. 0 stands for an unknown
		// name.
		for (const auto& [entry, code] : named)
			if (name == entry) return code;
		return 0;
	}
}

namespace spec::win32::input {
	std::vector<std::uint64_t> heldKeyCodes() {
		std::vector<std::uint64_t> codes;
		codes.reserve(8);
		// Reports what the last bufferInputs stored, not the keys as they are now.
		for (const auto& entry : captureList)
			if (*entry.flag) codes.push_back(entry.code);
		return codes;
	}
}

namespace spec::win32 {
	// Upper-casing turns "LShift" into "LSHIFT", the form that key event names carry.
	std::string Window::getKey(std::uint64_t code, std::int64_t lparam) { return zy::string::uppercase(keyName(code, lparam)); }

	void Window::bufferInputs() {
		// Asked once, so that the whole capture rests on one answer. It is also false while ImGui
		// has the focus.
		const bool isFocused = hasFocus();
		focused = isFocused;
		// Must come before the loop: captured() prefers a pending change to the live state, so an
		// old press would otherwise still show as held.
		if (!isFocused) input::forgetChanges();
		const auto held = isFocused ? spec::x11::native().keys() : spec::x11::KeyStates{};
		// Each pass uses up one pending change per key. A tap between two captures shows true in
		// the first and false in the second; an extra call in the same frame would consume the
		// release early.
		for (const auto& entry : captureList) *entry.flag = input::captured(entry.code, held[entry.code]);
		states::MouseWheel = isFocused ? input::lastMouseWheel : 0.0f;
		// Reset without the focus too, so that old wheel movement does not surface when the focus
		// returns.
		input::lastMouseWheel = 0.0f;
	}

	bool Window::isKeyPressed(const std::string& name) {
		// Uses the focus noted by the last bufferInputs, so the answer is false until one has run
		// with the focus; the key itself is read live.
		if (!focused) return false;
		const unsigned code = pressedVocabulary(zy::string::uppercase(name));
		return code != 0 && spec::x11::native().keys()[code];
	}
}
