#pragma once
// Input state shared by the window's event and capture sources.

#include <cstdint>
#include <vector>

#include <zy/platform/windows/messages.h>

namespace spec::win32::input {
	// Wheel movement of the last wheel message since the last capture.
	extern float lastMouseWheel;
	// Virtual-key codes of the captured flags that are set, in capture order.
	std::vector<std::uint64_t> heldKeyCodes();

	// Presses and releases between two captures, kept so that each capture shows one more of them:
	// a key tapped faster than the frames come is seen down by one capture and up by the next.
	// A key message's change, under the code the capture reads for its key.
	void noteKey(WPARAM code, LPARAM lparam, bool down);
	// A change of the key or mouse button of that virtual-key code.
	void noteChange(unsigned code, bool down);
	// The state a capture shows for a code: its oldest change not shown yet, else `held` (now).
	bool captured(unsigned code, bool held);
	// Drops every change not shown yet (a capture without the focus shows nothing held).
	void forgetChanges();
}
