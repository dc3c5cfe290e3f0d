#include <zy/platform/universal/window.h>

namespace spec::uni {
	zy::inputs::Relaxed<bool> Window::focused{false};

	void Window::sendHook(const std::string&, const Payload&) {
		// The one place where window events become hooks: the engine's hook registry
		// is called here once it exists.
	}

	Window::Sink Window::sink = &Window::sendHook;

	void Window::deliverEvents() {
		while (!events.empty()) {
			// Taken off the queue first: handlers may queue further events meanwhile.
			Event event = std::move(events.front());
			events.pop_front();
			if (!sink) continue;
			sink("window:Event", event.payload);
			sink(event.name, event.payload);
		}
	}
}
