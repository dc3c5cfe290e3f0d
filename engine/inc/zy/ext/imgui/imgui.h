#pragma once

namespace ext::imgui {
	// Sets the debug GUI up on first use, then draws one frame of the console window.
	void tick();
	// Shuts the debug GUI down when it was set up.
	void terminate();
}
