#pragma once
// The window's messages as the debug GUI's input: keys by the virtual-key codes the window sends,
// typed text, the pointer, its buttons and wheel.

#include <zy/platform/windows/messages.h>

struct ImGuiIO;

namespace ext::imgui::input {
	// Key map, back-end name: once, on a new context.
	void configure(ImGuiIO& io);
	// The window's message handler: feeds the current context (if any) and consumes nothing.
	spec::win32::LRESULT handle(spec::win32::HWND, unsigned message, spec::win32::WPARAM wparam, spec::win32::LPARAM lparam);
	// Before each frame: a key or button pressed and released since the last frame stays down for
	// this one, so that the frame sees the press, and goes up for the next.
	void beginFrame(ImGuiIO& io);
	// Forgets held keys and buttons (a context that goes away).
	void reset();
}
