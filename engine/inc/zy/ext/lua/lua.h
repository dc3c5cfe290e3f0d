#pragma once

namespace ext::lua {
	// Opens the scripting state and runs the main script, unless scripting is disabled.
	void initialize();
	// Drops the registration callbacks.
	void terminate();
}
