#include "input.h"

#include <array>
#include <deque>

#include <zy/platform/x11/native.h>

namespace {
	using namespace spec::win32;

	// Changes of one key beyond this many unseen ones are dropped; the live state takes over once
	// the rest have been shown.
	constexpr std::size_t changesKept = 16;

	// Per virtual-key code: the changes not yet shown by a capture, oldest first, and what the last
	// capture showed.
	struct Latch {
		std::array<std::deque<bool>, 256> unseen;
		std::array<bool, 256> shown{};
	};
	Latch latch;

	// The code a capture reads for a key message's key: modifiers by their left and right codes.
	unsigned capturedCode(WPARAM code, LPARAM lparam) {
		const bool extended = lparam & KF_EXTENDED_BIT;
		switch (code) {
		case VK_SHIFT: {
			static const unsigned lShift = spec::x11::native().scanCode(VK_LSHIFT);
			return ((static_cast<std::uint64_t>(lparam) >> 16) & 0xFF) == lShift ? VK_LSHIFT : VK_RSHIFT;
		}
		case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
		case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
		default: return code < 256 ? static_cast<unsigned>(code) : 0;
		}
	}
}

namespace spec::win32::input {
	void noteKey(WPARAM code, LPARAM lparam, bool down) { noteChange(capturedCode(code, lparam), down); }

	void noteChange(unsigned code, bool down) {
		if (code == 0 || code >= 256) return;
		auto& changes = latch.unseen[code];
		// A repeat, or a press the live state already showed, changes nothing.
		const bool latest = changes.empty() ? latch.shown[code] : changes.back();
		if (down == latest || changes.size() >= changesKept) return;
		changes.push_back(down);
	}

	bool captured(unsigned code, bool held) {
		auto& changes = latch.unseen[code];
		bool state = held;
		if (!changes.empty()) {
			state = changes.front();
			changes.pop_front();
		}
		latch.shown[code] = state;
		return state;
	}

	void forgetChanges() {
		for (auto& changes : latch.unseen) changes.clear();
		latch.shown.fill(false);
	}
}
