/*
 * Reads the events an element's document lists for a click or hover and carries them out. A
 * handler holds a Dispatch, takes a copy from list and passes it to run, which queues delayed
 * entries and makes the others through Dispatch::call. Two per-thread variables tie nested
 * handlers together, so a refusal deep down ends them all.
 */
#include "events.h"

#include <cstdint>

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/json/json.h>
#include <zy/utils/io/log.h>

namespace {
	using Json = ext::json::Value;

	thread_local std::uint32_t dispatchDepth = 0;
	thread_local bool dispatchStopped = false;

	std::string describeElement(const zy::Entity& element) { return fmt::format("GUI element {} ({})", element.getName(), element.getUid()); }
}

std::optional<ext::json::Value> ext::gui::events::list(zy::Entity& element, const char* kind) {
	const auto documentLock = zy::document::lock(element);
	Json& document = element.getComponent<zy::Serializer>();
	if (!document.is_object()) return std::nullopt;
	const auto events = document.find("events");
	if (events == document.end() || events->is_null()) return std::nullopt;
	if (!events->is_object()) {
		ZY_LOG_WARNING("{}: \"events\" is {}, not an object: its {} goes to its parent", describeElement(element), ext::json::printable(static_cast<const Json&>(*events)), kind);
		return std::nullopt;
	}
	const auto found = events->find(kind);
	if (found == events->end() || found->is_null()) return std::nullopt;
	// Written through the iterator into the document itself, so the next read already finds an
	// array.
	if (found->is_object()) *found = Json::array({*found});
	if (!found->is_array()) {
		ZY_LOG_WARNING("{}: \"events\".\"{}\" is {}, not a list: its {} goes to its parent", describeElement(element), kind, ext::json::printable(static_cast<const Json&>(*found)), kind);
		return std::nullopt;
	}
	// Copied while the lock is held: the hooks that run calls may then change the document without
	// disturbing the loop.
	return Json(*found);
}

void ext::gui::events::run(zy::Entity& element, const ext::json::Value& list, const char* kind) {
	for (const auto& entry : list) {
		const Json& event = static_cast<const Json&>(entry);
		if (!event.is_object()) {
			ZY_LOG_WARNING("{}: an entry of \"events\".\"{}\" is {}, not an event object; skipped", describeElement(element), kind, ext::json::printable(event));
			continue;
		}
		const std::string name = event["name"].as<std::string>();
		const Json& payload = event["payload"];
		const Json& delay = event["delay"];
		// A delay of 0 is still a number, so it queues too.
		if (delay.is_number()) {
			element.queueHook(name, payload, delay.as<float>());
			continue;
		}
		// After a refusal the rest of the list is dropped, delayed entries included.
		if (!Dispatch::call([&] { element.callHook(name, payload); })) return;
	}
}

ext::gui::events::Dispatch::Dispatch() { ++dispatchDepth; }

ext::gui::events::Dispatch::~Dispatch() {
	// Only the outermost handler clears the stop; clearing it at depth 2 would let the handler at
	// depth 1 go on with its list.
	if (--dispatchDepth == 0) dispatchStopped = false;
}

bool ext::gui::events::Dispatch::stopped() { return dispatchStopped; }

bool ext::gui::events::Dispatch::call(const std::function<void()>& call) {
	if (dispatchStopped) return false;
	// Has to exist before the call, to notice a refusal that happens during it.
	const zy::Hooks::RefusalWatch watch;
	call();
	if (watch.refused()) dispatchStopped = true;
	return !dispatchStopped;
}
