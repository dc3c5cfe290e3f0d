#include "console_entity_value.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <zy/engine/object/document_lock.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/hooks.h>
#include <zy/ext/json/encoding.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/helpers.h>

namespace {
	using Json = ext::json::Value;

	void callEntityHook(zy::Entity& entity, const std::string& name) {
		for (auto& result : entity.callHook(name)) result.destroy();
	}

	std::string valueText(const Json& value) {
		std::string text;
		return ext::json::encode(value, text, {});
	}

	// The member at a dotted path, or null when the document does not hold it.
	const Json* memberHeldAt(const Json& document, const std::string& path) {
		const Json* at = &document;
		for (const auto& piece : zy::string::split(path, ".")) {
			if (!at->is_object()) return nullptr;
			const auto it = at->find(piece);
			if (it == at->end()) return nullptr;
			at = &static_cast<const Json&>(*it);
		}
		return at;
	}

	// Numbers as the behaviors keep them: whole numbers exactly, others in single precision (a
	// setting given as 0.1 is held as the float nearest to it).
	bool sameHeldNumber(const Json& given, const Json& held) {
		if (given.is_number_integer() && held.is_number_integer()) return given == held;
		return static_cast<float>(given.get<double>()) == static_cast<float>(held.get<double>());
	}

	// JSON has no NaN: a number that is none is written, and so given, as null.
	bool sameHeldNull(const Json& given, const Json& held) {
		const auto none = [](const Json& value) { return value.is_null() || (value.is_number_float() && !std::isfinite(value.get<double>())); };
		return none(given) && none(held);
	}

	// Why what the entity holds at `path` is not `given`; empty when it is. An object given sets
	// only the members it names.
	std::string heldDifference(const zy::Entity& entity, const std::string& path, const Json& given, const Json* held) {
		const auto who = fmt::format("entity {} ({})", entity.getUid(), entity.getName());
		// Untouched, the stand-in is an empty object: no behavior keeps that member.
		if (!held || (held->is_object() && held->empty() && !given.is_object())) return fmt::format("{} reads no `{}`", who, path);
		if (given.is_object()) {
			if (!held->is_object()) return fmt::format("{} keeps `{}` at `{}`", who, valueText(*held), path);
			for (auto it = given.begin(); it != given.end(); ++it) {
				const std::string inner = path + "." + it.key();
				const auto found = held->find(it.key());
				const Json* member = found == held->end() ? nullptr : &static_cast<const Json&>(*found);
				if (auto why = heldDifference(entity, inner, static_cast<const Json&>(it.value()), member); !why.empty()) return why;
			}
			return {};
		}
		bool same = false;
		if (given.is_null() || held->is_null()) same = sameHeldNull(given, *held);
		else if (given.is_number() && held->is_number()) same = sameHeldNumber(given, *held);
		else if (given.is_array() && held->is_array() && given.size() == held->size()) {
			same = true;
			for (std::size_t i = 0; same && i < given.size(); ++i) {
				const Json& a = static_cast<const Json&>(given[i]);
				const Json& b = static_cast<const Json&>((*held)[i]);
				same = a.is_null() || b.is_null() ? sameHeldNull(a, b) : a.is_number() && b.is_number() ? sameHeldNumber(a, b) : a == b;
			}
		} else {
			same = given == *held;
		}
		if (same) return {};
		return fmt::format("{} keeps `{}` at `{}` after reading `{}`", who, valueText(*held), path, valueText(given));
	}
}

std::string zy::console::entityValue::set(zy::Entity& entity, const std::string& key, const Json& value) {
	// The document is held under its lock for each step, never across a hook call.
	zy::Serializer before;
	{
		const auto documentLock = zy::document::lock(entity);
		auto& document = entity.getComponent<zy::Serializer>();
		before = document;
		document.path(key) = value;
	}
	callEntityHook(entity, "object:Deserialize.%UID%");
	// What the behaviors hold now, written by their serialisation over a stand-in that only a
	// behavior keeping that member replaces.
	{
		const auto documentLock = zy::document::lock(entity);
		entity.getComponent<zy::Serializer>().path(key) = Json::object();
	}
	callEntityHook(entity, "object:Serialize.%UID%");
	std::string why;
	{
		const auto documentLock = zy::document::lock(entity);
		why = heldDifference(entity, key, value, memberHeldAt(entity.getComponent<zy::Serializer>(), key));
		if (why.empty()) return why;
		entity.getComponent<zy::Serializer>() = std::move(before);
	}
	callEntityHook(entity, "object:Deserialize.%UID%");
	return why;
}
