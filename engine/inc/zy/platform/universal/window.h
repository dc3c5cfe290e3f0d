#pragma once

#include <deque>
#include <functional>
#include <string>
#include <variant>

#include <zy/platform/payloads.h>
#include <zy/utils/io/inputs.h>

namespace spec::uni {
	// The portable part of the engine's window: a first-in first-out queue of
	// named events, each carrying one payload record, delivered as hooks.
	class Window {
	public:
		// TEMPORARY until the userdata boxes land: the payload records a window makes.
		using Payload = std::variant<pod::payloads::windowEvent, pod::payloads::windowResized,
			pod::payloads::windowFocusedChanged, pod::payloads::windowKey, pod::payloads::windowTextEntered,
			pod::payloads::windowMouseMoved, pod::payloads::windowMouseClick, pod::payloads::windowMouseWheel,
			pod::payloads::windowMouseCursorVisibility>;

		struct Event {
			std::string name;  // the hook to call
			Payload payload;
		};

		// Where delivered events go: called once with "window:Event" and once with the
		// event's own name. The default sends them through the engine's hooks.
		using Sink = std::function<void(const std::string& hook, const Payload& payload)>;
		static Sink sink;
		static void sendHook(const std::string& hook, const Payload& payload);

		// At the last input capture the window was in the foreground and the debug GUI
		// wanted neither keyboard nor mouse. Read from any thread.
		static zy::inputs::Relaxed<bool> focused;

		std::deque<Event> events;

		template <typename T> void pushEvent(const std::string& name, const T& record) {
			events.push_back(Event{name, Payload{record}});
		}

		// Sends every queued event, oldest first, through the sink; events queued by
		// handlers meanwhile are sent in the same call.
		void deliverEvents();
	};
}
