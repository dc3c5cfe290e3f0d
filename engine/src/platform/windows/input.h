#pragma once
// Input state shared by the window's event and capture sources.

#include <cstdint>
#include <vector>

namespace spec::win32::input {
	// Wheel movement of the last wheel message since the last capture.
	extern float lastMouseWheel;
	// Virtual-key codes of the captured flags that are set, in capture order.
	std::vector<std::uint64_t> heldKeyCodes();
}
