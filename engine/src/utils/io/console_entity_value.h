#pragma once

#include <string>

#include <zy/ext/json/value.h>

namespace zy {
	class Entity;
}

// A member of an entity's document set from the console. The document is what the entity's
// behaviors read their settings from and write their state to; a member none of them reads, or a
// value one reads as another, would change nothing while the console said it was set.
namespace zy::console::entityValue {
	// Sets the member at the dotted path `key` (a path the document can take) and has the entity's
	// behaviors read the document again. When they do not hold the value as given afterwards, the
	// document and the behaviors are put back as they were and the reason comes back; empty when
	// the value was taken.
	std::string set(zy::Entity& entity, const std::string& key, const ext::json::Value& value);
}
