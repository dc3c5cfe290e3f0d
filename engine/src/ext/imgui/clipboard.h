#pragma once
// The GUI's clipboard is the system's, through the host window; without one it stays in-process.

struct ImGuiIO;

namespace ext::imgui::clipboard {
	void install(ImGuiIO& io);
}
