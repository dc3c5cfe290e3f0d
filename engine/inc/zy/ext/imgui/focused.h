#pragma once

namespace ext::imgui {
	// Set every frame by the debug GUI: it wants the keyboard or the mouse, so the
	// window reports no focus and no held keys meanwhile.
	extern bool focused;
}
