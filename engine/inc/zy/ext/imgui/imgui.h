#pragma once

namespace ext::imgui {
	// Sets the debug GUI up once a "Gui" render mode exists on a running renderer; until then
	// it does nothing, and the next tick asks again.
	void initialize();
	// Sets the debug GUI up on first use, then runs one GUI frame: the console window while the
	// current scene holds "Gui: Menu".
	void tick();
	// Shuts the debug GUI down when it was set up.
	void terminate();
}
