#pragma once
// Reads what a window shows from the X server and writes it as a PNG file.

#include <set>
#include <string>

#include <X11/Xlib.h>

#include <zy/utils/image/image.h>

namespace test {
	// The window's client area as RGBA; an empty image when it cannot be read (not viewable).
	zy::Image capture(Display* display, ::Window window);
	// The window's client area as RGBA; false when it cannot be read (not viewable) or written.
	bool screenshot(Display* display, ::Window window, const std::string& pngPath);
	// Top-level windows of the engine's window class ("zy"), only the viewable ones when asked.
	std::set<::Window> clientWindows(Display* display, bool viewableOnly);
}
