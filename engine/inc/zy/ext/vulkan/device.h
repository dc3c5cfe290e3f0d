#pragma once

namespace spec::win32 {
	class Window;
}

namespace ext::vulkan {
	// The renderer's device record. The host stores the address of its window here before
	// start-up; the renderer takes its instance extensions from that window and makes its
	// surface on it. The window stays the host's.
	struct Device {
		spec::win32::Window* window = nullptr;
	};

	extern Device device;
}
