#include "context.h"

#include <cmath>

#include <imgui.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/imgui/focused.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/platform/payloads.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/time/frame_clock.h>

#include "clipboard.h"
#include "console_window.h"
#include "input.h"

namespace {
	// The GUI refuses a frame that took no time; a stopped clock still moves it on a little.
	constexpr float shortestFrame = 1e-4f;

	void sizeDisplay(ImGuiIO& io) {
		io.DisplaySize = ImVec2(static_cast<float>(ext::vulkan::settings::width), static_cast<float>(ext::vulkan::settings::height));
	}
}

void ext::imgui::context::create(ConsoleWindow& console) {
	IMGUI_CHECKVERSION();
	ImGui::CreateContext();
	ImGuiIO& io = ImGui::GetIO();
	io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NoMouseCursorChange;
	io.MouseDrawCursor = false;
	io.IniFilename = nullptr;
	sizeDisplay(io);
	// The atlas is built here, so that frames run before (or without) a GPU upload of it.
	unsigned char* pixels = nullptr;
	int width = 0, height = 0;
	io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

	input::configure(io);
	input::reset();
	spec::win32::Window::messageHandler = input::handle;
	clipboard::install(io);
	// The host hides the system cursor while the GUI is on; the GUI draws its own while a menu shows it.
	zy::hooks.addHook("window:Mouse.CursorVisibility", [](pod::payloads::windowMouseCursorVisibility& payload) {
		if (ImGui::GetCurrentContext()) ImGui::GetIO().MouseDrawCursor = payload.visible;
	});
	console.place(ext::vulkan::settings::width);
}

void ext::imgui::context::destroy() {
	if (spec::win32::Window::messageHandler == input::handle) spec::win32::Window::messageHandler = nullptr;
	input::reset();
	if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
	ext::imgui::focused = false;
}

void ext::imgui::context::frame(ConsoleWindow& console) {
	ImGuiIO& io = ImGui::GetIO();
	const float delta = zy::time::delta.load();
	io.DeltaTime = std::isfinite(delta) && delta > shortestFrame ? delta : shortestFrame;
	sizeDisplay(io);
	// What the last frame wanted (the window reports no focus meanwhile), for as long as there is a
	// console to want it: once the menu is gone the game has the keys on its next frame.
	zy::Entity* shown = menu();
	ext::imgui::focused = shown && (io.WantCaptureKeyboard || io.WantCaptureMouse);

	input::beginFrame(io);
	ImGui::NewFrame();
	// While the GUI has the keyboard the game sees no Escape: the GUI closes the menu itself then
	// (and only then, so that one press never both closes and opens it).
	const bool escape = shown && ext::imgui::focused && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false);
	if (console.show(shown) || escape) closeMenu(*shown);
	ImGui::Render();
}

zy::Entity* ext::imgui::context::menu() { return zy::Entity::globalFindByName("Gui: Menu"); }

void ext::imgui::context::closeMenu(zy::Entity& menu) {
	// Control and the captured mouse come back once the menu is gone.
	menu.queueDeletion();
}
