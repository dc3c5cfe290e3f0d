/*
 * Translates the first two symbols of an X key into a Windows virtual-key code, a held-key code
 * and an extended-key bit. The keypad is settled first from the shifted symbol, then letters,
 * digits and function keys by arithmetic on their ranges, and the remaining keys through one
 * switch on the unshifted symbol. No state is kept, so the same pair of symbols gives the same
 * answer on each call.
 */
#include "keymap.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace spec::x11::keymap {
	Key fromKeysyms(KeySym unshifted, KeySym shifted) {
		// Keypad digits by their number-lock symbol, so they keep their codes whatever the lock says.
		if (shifted >= XK_KP_0 && shifted <= XK_KP_9) {
			// The offset within the keypad range is added to 0x60: the keypad 5 gives 0x60 + 5 =
			// 0x65.
			const unsigned code = 0x60 + static_cast<unsigned>(shifted - XK_KP_0);
			return {code, code, false};
		}
		// Both symbols stand for the keypad's decimal key, since some layouts label it with a
		// separator.
		if (shifted == XK_KP_Decimal || shifted == XK_KP_Separator) return {0x6E, 0x6E, false};

		// From here on the shifted symbol plays no part, so a key has one code whether or not
		// Shift is down.
		const KeySym symbol = unshifted;
		// Lower and upper case share the capital's code: XK_q is 16 past XK_a, which gives 'A' +
		// 16 = 'Q'.
		if (symbol >= XK_a && symbol <= XK_z) return {static_cast<unsigned>('A' + (symbol - XK_a)), static_cast<unsigned>('A' + (symbol - XK_a)), false};
		if (symbol >= XK_A && symbol <= XK_Z) return {static_cast<unsigned>('A' + (symbol - XK_A)), static_cast<unsigned>('A' + (symbol - XK_A)), false};
		if (symbol >= XK_0 && symbol <= XK_9) return {static_cast<unsigned>('0' + (symbol - XK_0)), static_cast<unsigned>('0' + (symbol - XK_0)), false};
		// Consecutive symbols map to consecutive codes: XK_F5 gives 0x70 + 4 = 0x74.
		if (symbol >= XK_F1 && symbol <= XK_F24) return {0x70 + static_cast<unsigned>(symbol - XK_F1), 0x70 + static_cast<unsigned>(symbol - XK_F1), false};

		const auto plain = [](unsigned code) { return Key{code, code, false}; };
		const auto extended = [](unsigned code) { return Key{code, code, true}; };
		switch (symbol) {
		case XK_BackSpace: return plain(0x08);
		case XK_Tab: case XK_ISO_Left_Tab: return plain(0x09);
		case XK_Return: return plain(0x0D);
		// Shares 0x0D with Return; the extended bit alone tells the two apart.
		case XK_KP_Enter: return extended(0x0D);
		// Modifiers carry a shared code for messages and a sided one for the held state. Right
		// Shift is not extended, unlike right Control and right Alt.
		case XK_Shift_L: return {0x10, 0xA0, false};
		case XK_Shift_R: return {0x10, 0xA1, false};
		case XK_Control_L: return {0x11, 0xA2, false};
		case XK_Control_R: return {0x11, 0xA3, true};
		case XK_Alt_L: case XK_Meta_L: return {0x12, 0xA4, false};
		// The AltGr key of many layouts reports XK_ISO_Level3_Shift, so it counts as right Alt.
		case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return {0x12, 0xA5, true};
		case XK_Pause: return plain(0x13);
		case XK_Caps_Lock: return plain(0x14);
		case XK_Escape: return plain(0x1B);
		case XK_space: return plain(0x20);
		case XK_Prior: return extended(0x21);
		case XK_Next: return extended(0x22);
		case XK_End: return extended(0x23);
		case XK_Home: return extended(0x24);
		case XK_Left: return extended(0x25);
		case XK_Up: return extended(0x26);
		case XK_Right: return extended(0x27);
		case XK_Down: return extended(0x28);
		case XK_Print: return extended(0x2C);
		case XK_Insert: return extended(0x2D);
		case XK_Delete: return extended(0x2E);
		case XK_Super_L: return extended(0x5B);
		case XK_Super_R: return extended(0x5C);
		case XK_Menu: return extended(0x5D);
		case XK_KP_Multiply: return plain(0x6A);
		case XK_KP_Add: return plain(0x6B);
		case XK_KP_Subtract: return plain(0x6D);
		case XK_KP_Divide: return extended(0x6F);
		case XK_Num_Lock: return extended(0x90);
		case XK_Scroll_Lock: return plain(0x91);
		case XF86XK_Back: return extended(0xA6);
		case XF86XK_Forward: return extended(0xA7);
		case XF86XK_Reload: return extended(0xA8);
		case XF86XK_Stop: return extended(0xA9);
		case XF86XK_Search: return extended(0xAA);
		case XF86XK_Favorites: return extended(0xAB);
		case XF86XK_HomePage: return extended(0xAC);
		case XF86XK_AudioMute: return extended(0xAD);
		case XF86XK_AudioLowerVolume: return extended(0xAE);
		case XF86XK_AudioRaiseVolume: return extended(0xAF);
		case XF86XK_AudioNext: return extended(0xB0);
		case XF86XK_AudioPrev: return extended(0xB1);
		case XF86XK_AudioStop: return extended(0xB2);
		case XF86XK_AudioPlay: return extended(0xB3);
		case XF86XK_Mail: return extended(0xB4);
		case XK_semicolon: return plain(0xBA);
		case XK_equal: return plain(0xBB);
		case XK_comma: return plain(0xBC);
		case XK_minus: return plain(0xBD);
		case XK_period: return plain(0xBE);
		case XK_slash: return plain(0xBF);
		case XK_grave: return plain(0xC0);
		case XK_bracketleft: return plain(0xDB);
		case XK_backslash: return plain(0xDC);
		case XK_bracketright: return plain(0xDD);
		case XK_apostrophe: return plain(0xDE);
		case XK_less: return plain(0xE2);
		// Both codes are 0 here, which callers test before they send a key message or mark a key
		// as held.
		default: return {};
		}
	}
}
