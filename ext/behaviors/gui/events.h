#pragma once

#include <functional>
#include <optional>

#include <zy/engine/object/entity.h>
#include <zy/ext/json/value.h>

// The events an element's document lists for a pointer event: {"events": {"click": list, "hover":
// list}}, a list being an array of event objects or one event object. An event object has
// "name" (a hook name, "%UID%" and "%P-UID%" expanded for the element), "payload" (any JSON value)
// and "delay" (seconds: a number queues the call instead of making it at once).
namespace ext::gui::events {
	// The element's list of that kind ("click" or "hover"); one event object is rewritten in the
	// document as a list of one. Nothing when the element has no list: the pointer event is then
	// the parent's.
	std::optional<ext::json::Value> list(zy::Entity& element, const char* kind);
	// Queues or calls each event of the list on the element, in order.
	void run(zy::Entity& element, const ext::json::Value& list, const char* kind);

	// Pointer events travel between elements through hooks, and a list may name the hook that
	// brought it there, on its own element or on another: such a ring ends where the hooks'
	// nesting limit refuses a call. Each handler on the way holds a Dispatch; once a call made
	// through `call` is refused, every dispatch still under way stops, so that lists with several
	// such events do not start the ring again from every level.
	class Dispatch {
	public:
		Dispatch();
		~Dispatch();
		Dispatch(const Dispatch&) = delete;
		Dispatch& operator=(const Dispatch&) = delete;
		// Whether the dispatches under way were stopped.
		static bool stopped();
		// Makes the call unless stopped; false when stopped, before or by this call.
		static bool call(const std::function<void()>& call);
	};
}
