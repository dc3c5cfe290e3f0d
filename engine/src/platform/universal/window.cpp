#include <zy/platform/universal/window.h>

#include <zy/engine/object/hooks.h>

namespace spec::uni {
	zy::inputs::Relaxed<bool> Window::focused{false};

	void Window::sendHook(const std::string& hook, const zy::PointeredUserdata& payload) {
		// The one place where window events become hooks; nobody reads handlers' results here.
		auto results = zy::hooks.call(hook, payload);
		for (auto& result : results) result.destroy();
	}

	Window::Sink Window::sink = &Window::sendHook;

	Window::~Window() { clearEvents(); }

	void Window::pushEvent(const std::string& name, const zy::PointeredUserdata& payload) {
		events.push_back(Event{name, zy::PointeredUserdata(zy::pointeredUserdata::copy(zy::userdata::memoryPool, payload.data()))});
	}

	void Window::deliverEvents() {
		while (!events.empty()) {
			// Taken off the queue first: handlers may queue further events meanwhile.
			Event event = std::move(events.front());
			events.pop_front();
			if (sink) {
				sink("window:Event", event.payload);
				sink(event.name, event.payload);
			}
			event.payload.destroy();
		}
	}

	void Window::clearEvents() {
		for (auto& event : events) event.payload.destroy();
		events.clear();
	}
}
