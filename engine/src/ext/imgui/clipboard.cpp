/*
 * Routes ImGui's clipboard callbacks to the host window, looked up afresh on each call, so install
 * must run once that window has its handle.
 */
#include "clipboard.h"

#include <string>

#include <imgui.h>

#include <zy/ext/vulkan/device.h>
#include <zy/platform/windows/window.h>

namespace {
	spec::win32::Window* hostWindow() {
		spec::win32::Window* window = ext::vulkan::device.window;
		// A window whose handle is null counts as none.
		return window && window->getHandle() ? window : nullptr;
	}

	// The GUI reads the text until its next call.
	const char* clipboardText(void*) {
		// Static, so the returned pointer outlives the call.
		static std::string text;
		if (spec::win32::Window* window = hostWindow()) text = window->getClipboard();
		else text.clear();
		return text.c_str();
	}

	void setClipboardText(void*, const char* text) {
		// Null text is passed on as an empty string.
		if (spec::win32::Window* window = hostWindow()) window->setClipboard(text ? text : "");
	}
}

void ext::imgui::clipboard::install(ImGuiIO& io) {
	// Headless, the GUI's own in-process clipboard serves.
	if (!hostWindow()) return;
	io.GetClipboardTextFn = clipboardText;
	io.SetClipboardTextFn = setClipboardText;
	io.ClipboardUserData = nullptr;
}
