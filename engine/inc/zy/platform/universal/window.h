#pragma once

#include <deque>
#include <functional>
#include <string>

#include <zy/platform/payloads.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/userdata/pointered.h>

namespace spec::uni {
	// The portable part of the engine's window: a first-in first-out queue of
	// named events, each carrying one payload record, delivered as hooks.
	class Window {
	public:
		struct Event {
			std::string name;                 // the hook to call
			zy::PointeredUserdata payload;    // a box holding one payload record
		};

		// Where delivered events go: called once with "window:Event" and once with the
		// event's own name. The default sends them through the engine's hooks.
		using Sink = std::function<void(const std::string& hook, const zy::PointeredUserdata& payload)>;
		static Sink sink;
		static void sendHook(const std::string& hook, const zy::PointeredUserdata& payload);

		// At the last input capture the window was in the foreground and the debug GUI
		// wanted neither keyboard nor mouse. Read from any thread.
		static zy::inputs::Relaxed<bool> focused;

		std::deque<Event> events;

		Window() = default;
		Window(const Window&) = delete;
		Window& operator=(const Window&) = delete;
		~Window();

		// Queues a copy of the box.
		void pushEvent(const std::string& name, const zy::PointeredUserdata& payload);
		// Queues the record in a box of its own type from the userdata pool.
		template <typename T> void pushEvent(const std::string& name, const T& record) {
			events.push_back(Event{name, zy::PointeredUserdata(zy::pointeredUserdata::create<T>(zy::userdata::memoryPool, record))});
		}

		// Sends every queued event, oldest first, through the sink, then frees its box;
		// events queued by handlers meanwhile are sent in the same call.
		void deliverEvents();
		// Frees every queued event's box and empties the queue.
		void clearEvents();
	};
}
