#pragma once

namespace ext::al {
	// Opens the default audio device with a current context.
	void initialize();
	// Releases the context and closes the device.
	void destroy();
}
