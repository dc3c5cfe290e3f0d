/*
 * Runs the window's share of a frame: takes in its events, then, only while it has focus, handles
 * the full-screen chord and turns the cursor's offset from the window's middle into mouse
 * movement. The toggle's state lives across frames in a static, and the result goes to the shared
 * input states.
 */
#include <client/ext.h>

#include <ext/main/configuration.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/io/inputs.h>

bool client::FullscreenToggle::accept(bool chord) {
	// The first call is due whatever the timer reads. Later ones need a full second on it, and
	// only an accepted chord restarts it, so holding the keys toggles about once a second.
	const bool due = first || timer.elapsed().seconds() >= 1.0;
	first = false;
	if (!chord || !due) return false;
	timer.start();
	return true;
}

pod::Vector<int, 2> client::mouse::center(const pod::Vector<int, 2>& size) {
	return {static_cast<int>(size.x * 0.5), static_cast<int>(size.y * 0.5)};
}

pod::Vector<float, 2> client::mouse::delta(const pod::Vector<int, 2>& position, const pod::Vector<int, 2>& size) {
	const auto middle = center(size);
	// A minimised or not yet sized window has no area to measure against.
	const auto fraction = [](int offset, int extent) { return extent > 0 ? static_cast<float>(offset) / static_cast<float>(extent) : 0.0f; };
	// In a 640x360 window the middle is (320, 180), so a cursor at (480, 90) gives (0.25, -0.25).
	return {fraction(position.x - middle.x, size.x), fraction(position.y - middle.y, size.y)};
}

void client::tick() {
	static FullscreenToggle toggle;
	tick(window, config, toggle);
}

void client::tick(spec::win32::Window& window, zy::Serializer& config, FullscreenToggle& toggle) {
	namespace states = zy::inputs::kbm::states;
	window.bufferInputs();
	window.pollEvents(false);
	if (!window.hasFocus()) return;

	const bool chord = (states::LAlt.get() || states::RAlt.get()) && states::Enter.get();
	if (toggle.accept(chord)) {
		ext::vulkan::states::resized = true;
		// Called again on the full-screen window, it goes back to the windowed state.
		window.toggleFullscreen(false);
	}

	states::Mouse = pod::Vector<float, 2>{0, 0};
	const auto& center = ext::configuration::at(config, {"window", "mouse", "center"});
	if (center.is_boolean() && center.get<bool>()) {
		const auto size = window.getSize();
		// Read before the cursor is put back in the middle; afterwards the offset would be lost.
		const auto position = window.getMousePosition();
		window.setMousePosition(mouse::center(size));
		window.setCursorVisible(false);
		states::Mouse = mouse::delta(position, size);
	}
}
