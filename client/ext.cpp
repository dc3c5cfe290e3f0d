#include <client/ext.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <ext/main/configuration.h>
#include <ext/main/main.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/vulkan/device.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/platform/payloads.h>
#include <zy/platform/terminal.h>
#include <zy/platform/x11/native.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/process/leave.h>

bool client::ready = false;
bool client::terminated = false;
spec::win32::Window client::window;
zy::Serializer client::config;

namespace {
	using ext::configuration::at;

	bool truth(const ext::json::Value& config, std::initializer_list<std::string_view> keys) {
		return at(config, keys).as<bool>();
	}

	// The member at that path, made on the way; null when something on the way is neither an
	// object nor missing, so a key of another type is left as it is, quietly.
	ext::json::Value* member(ext::json::Value& value, std::initializer_list<std::string_view> keys) {
		ext::json::Value* current = &value;
		for (auto key : keys) {
			if (!current->is_null() && !current->is_object()) return nullptr;
			current = &(*current)[key];
		}
		return current;
	}

	template <typename T>
	void put(ext::json::Value& value, std::initializer_list<std::string_view> keys, T&& member_value) {
		if (auto* target = member(value, keys)) *target = std::forward<T>(member_value);
	}

	// The engine's render size follows the window unless the configuration fixes it.
	bool renderSizeFixed(const zy::Serializer& config) {
		std::uint32_t width = 0, height = 0;
		return ext::configuration::fixedRenderSize(at(config, {"engine", "ext", "vulkan", "framebuffer", "size"}), width, height);
	}

	// The size the window is made at. Missing, [0, 0] or [-1, -1]: the screen's size. Anything
	// else that is not two numbers of at least 1 (an array or object of two members; numbers
	// past 32 bits saturate) takes the screen's size too, and one larger than the screen is brought
	// down to it, since the renderer's images follow the window and no device makes them at any
	// size; each said in one WARNING naming the value as given.
	pod::Vector<int, 2> windowSize(const zy::Serializer& config) {
		const auto& value = at(config, {"window", "size"});
		const auto screen = spec::win32::Window::getResolution();
		if (value.is_null()) return screen;
		bool pair = (value.is_array() || value.is_object()) && value.size() == 2;
		for (auto member = value.begin(); pair && member != value.end(); ++member) pair = member->is_number();
		const auto size = pair ? zy::vector::decode(value, pod::Vector<int, 2>{0, 0}) : pod::Vector<int, 2>{0, 0};
		if (pair && ((size.x == 0 && size.y == 0) || (size.x == -1 && size.y == -1))) return screen;
		if (size.x < 1 || size.y < 1) {
			ZY_LOG_WARNING("The window size {} is not a width and a height: the screen's size {}x{} is used",
				ext::json::printable(value), screen.x, screen.y);
			return screen;
		}
		// Without a screen (no X display) nothing is drawn: there is nothing to bound it by.
		if (screen.x < 1 || screen.y < 1 || (size.x <= screen.x && size.y <= screen.y)) return size;
		const pod::Vector<int, 2> bounded{std::min(size.x, screen.x), std::min(size.y, screen.y)};
		ZY_LOG_WARNING("The window size {} is larger than the screen {}x{}: {}x{} is used", ext::json::printable(value), screen.x,
			screen.y, bounded.x, bounded.y);
		return bounded;
	}

	void setIcon(spec::win32::Window& window, const std::string& name) {
		// Named like any other file: inside the data root only, a refusal said by the resolver.
		const std::string path = zy::io::resolveURI(name, "");
		if (path.empty()) return;
		zy::Image image;
		// The image reports its own failure (one larger than an icon by its header, before any
		// pixel is decoded); the window simply keeps no icon.
		if (!image.open(path, true, spec::win32::Window::largestIconSide)) return;
		const auto size = image.getDimensions();
		window.setIcon({static_cast<int>(size.x), static_cast<int>(size.y)}, image.getPixelsPtr());
	}

	void applyMode(spec::win32::Window& window, const std::string& mode) {
		if (mode == "fullscreen") window.toggleFullscreen(false);
		else if (mode == "borderless") window.toggleFullscreen(true);
	}
}

void client::initialize() {
	// A run without its configuration cannot go on: it ends here, before a window opens.
	if (!ext::load()) zy::process::leave(ext::failure);
	config = ext::config;
	setUp(window, config);
	// Without a window (no X display) there is nothing to draw on: the renderer stays down and
	// the engine runs headless.
	ext::vulkan::device.window = window.getHandle() ? &window : nullptr;
}

void client::setUp(spec::win32::Window& window, zy::Serializer& config) {
	const auto size = windowSize(config);
	if (size != zy::vector::decode(at(config, {"window", "size"}), pod::Vector<int, 2>{0, 0}))
		put(config, {"window", "size"}, ext::json::Value::array({size.x, size.y}));
	const zy::String title(at(config, {"window", "title"}).as<std::string>());

	if (truth(config, {"window", "terminal", "visible"})) spec::terminal.show();
	else spec::terminal.hide();
	zy::IoStream::ncurses = truth(config, {"window", "terminal", "ncurses"});

	ext::vulkan::settings::width = static_cast<std::uint32_t>(std::max(size.x, 0));
	ext::vulkan::settings::height = static_cast<std::uint32_t>(std::max(size.y, 0));

	window.create(size, title);
	put(ext::config, {"window", "refresh rate"}, static_cast<std::uint32_t>(std::max(window.getRefreshRate(), 0)));

	window.setVisible(truth(config, {"window", "visible"}));
	window.setCursorVisible(truth(config, {"window", "mouse", "visible"}));
	if (truth(config, {"engine", "ext", "imgui", "enabled"})) window.setCursorVisible(false);
	window.setKeyRepeatEnabled(truth(config, {"window", "keyboard", "repeat"}));

	if (const auto& icon = at(config, {"window", "icon"}); icon.is_string()) setIcon(window, icon.get<std::string>());
	window.setTitle(title);

	addHooks(window, config);
	applyMode(window, at(config, {"window", "mode"}).as<std::string>());
	client::ready = true;
}

void client::addHooks(spec::win32::Window& window, zy::Serializer& config) {
	zy::hooks.addHook("window:Mouse.CursorVisibility", [&window, &config](pod::payloads::windowMouseCursorVisibility& payload) {
		const bool imgui = truth(config, {"engine", "ext", "imgui", "enabled"});
		window.setCursorVisible(imgui ? false : payload.visible);
		window.setMouseGrabbed(!payload.visible);
		// The mouse is kept centred exactly while the cursor is hidden.
		const auto& centring = at(config, {"window", "mouse", "center"});
		const bool wasCentring = centring.is_boolean() && centring.get<bool>();
		put(config, {"window", "mouse", "center"}, !payload.visible);
		// Centring starts at the centre: where the free cursor was left (over a closing menu, say) is
		// no movement. The foreground window's own test: the debug GUI may hold the keys a frame longer.
		if (!payload.visible && !wasCentring && window.getHandle() && spec::x11::native().foreground() == window.getHandle())
			window.setMousePosition(mouse::center(window.getSize()));
	});
	zy::hooks.addHook("window:Mouse.Lock", [&window] {
		if (window.hasFocus()) window.setMousePosition(mouse::center(window.getSize()));
	});
	zy::hooks.addHook("window:Closed", [](pod::payloads::windowEvent&) { client::ready = false; });
	zy::hooks.addHook("window:Title.Changed", [&window](ext::json::Value& payload) {
		// The window's own retitling is only reported, never applied again.
		const auto& invoker = at(payload, {"invoker"});
		if (invoker.is_string() && invoker.get<std::string>() == "os") return;
		if (!at(payload, {"window"}).is_object()) return;
		window.setTitle(zy::String(at(payload, {"window", "title"}).as<std::string>()));
	});
	zy::hooks.addHook("window:Resized", [&window, &config](pod::payloads::windowResized& payload) {
		namespace settings = ext::vulkan::settings;
		if (payload.size.x == settings::width && payload.size.y == settings::height) return;
		const pod::Vector<int, 2> size{static_cast<int>(payload.size.x), static_cast<int>(payload.size.y)};
		if (payload.invoker != "os") window.setSize(size);
		if (!renderSizeFixed(config)) {
			settings::width = payload.size.x;
			settings::height = payload.size.y;
		}
		ext::vulkan::states::resized = true;
	});
}

void client::render() { window.display(); }

void client::terminate() { window.terminate(); }
