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
	// Before each frame: hands it the changes it can tell apart, oldest first; the others wait for
	// the frames after (a key pressed and released between two frames is down for this one and up
	// for the next; three quick BackSpaces are three presses over as many frames).
	void beginFrame(ImGuiIO& io);
	// The coming frame gives a text field the keyboard by code: typing and the keys the GUI acts on
	// wait for the frame after it, when the field takes them, also what was typed after the
	// Escape that opened the menu (which the GUI never takes: it is the game's).
	void holdTyping();
	// Forgets the changes still waiting (a context that goes away).
	void reset();
}
