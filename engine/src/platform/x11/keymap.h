#pragma once
// Virtual-key codes of X key symbols.

#include <X11/X.h>

namespace spec::x11::keymap {
	struct Key {
		unsigned code = 0;       // what key messages carry (Shift, Control and Alt in their generic form)
		unsigned heldCode = 0;   // what the held-key state sets (left and right told apart)
		bool extended = false;   // the key message's extended-key bit
	};

	// The key whose first two symbols (unshifted, shifted) are given; code 0 for keys the engine has no name for.
	Key fromKeysyms(KeySym unshifted, KeySym shifted);
}
