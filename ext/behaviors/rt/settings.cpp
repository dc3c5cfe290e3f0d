// The ray-tracing settings record and its document form. A value is taken only when its JSON kind
// fits the field; anything else leaves the field as it was.
#include "behavior.h"

#include <ext/main/main.h>
#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/string/helpers.h>

namespace {
	using Value = ext::json::Value;

	// Anything but an object gives the shared null, so lookups can be chained without a check at
	// each level, and the readers below then leave their fields alone.
	const Value& rtMember(const Value& object, const char* key) { return object.is_object() ? object[key] : ext::json::detail::null(); }

	// Numbers past the field's range saturate at it.
	template <typename T>
	void readInteger(const Value& value, T& field) {
		if (value.is_number()) field = value.as<T>();
	}
	void readFloat(const Value& value, float& field) {
		if (value.is_number()) field = value.get<float>();
	}
	void readBoolean(const Value& value, bool& field) {
		if (value.is_boolean()) field = value.get<bool>();
	}
	// Each component is taken on its own: [1280] sets the first and keeps the second, ["a", 720]
	// sets only the second, and elements past the second are ignored.
	template <typename T>
	void readPair(const Value& value, pod::Vector<T, 2>& field) {
		if (!value.is_array()) return;
		for (std::size_t i = 0; i < 2 && i < value.size(); ++i) {
			if constexpr (std::is_floating_point_v<T>) readFloat(value[i], field[static_cast<unsigned char>(i)]);
			else readInteger(value[i], field[static_cast<unsigned char>(i)]);
		}
	}
}

void ext::RayTraceSceneBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	Value& doc = document;
	// Defaults from the configuration's engine.scenes.rt are merged into the document itself, one
	// level deep, and so stay in it. With defaults of samples 4 and paths 2, a document that gives
	// samples 1 keeps it and gains paths 2. Documents of another kind are not indexed by key.
	if (doc.is_object() || doc.is_null()) {
		Value& rt = doc["rt"];
		const Value& defaults = rtMember(rtMember(rtMember(static_cast<const Value&>(ext::config), "engine"), "scenes"), "rt");
		if (defaults.is_object() && (rt.is_object() || rt.is_null()))
			for (auto it = defaults.begin(); it != defaults.end(); ++it) {
				auto& member = rt[it.key()];
				// An explicit null counts as missing and takes the default too.
				if (member.is_null()) member = static_cast<const Value&>(it.value());
			}
	}
	// From here on the document is read through const references, so looking up an absent key adds
	// nothing to it.
	const Value& rt = rtMember(doc, "rt");
	// Case does not matter, and an unknown name leaves the filter unchanged.
	if (const auto& value = rtMember(rt, "filter"); value.is_string()) {
		const auto name = zy::string::lowercase(value.get<std::string>());
		if (name == "nearest") filter = 0;
		else if (name == "linear") filter = 1;
		else ZY_LOG_WARNING("Invalid Filter enum string specified: {}", name);
	}
	readPair(rtMember(rt, "size"), size);
	readBoolean(rtMember(rt, "full"), full);
	readBoolean(rtMember(rt, "rebuild"), rebuild);
	readBoolean(rtMember(rt, "ready"), ready);
	// Taken whole or not at all, unlike size: a new bound is never paired with an older one.
	if (const auto& bounds = rtMember(rt, "defaultRayBounds"); bounds.is_array() && bounds.size() == 2 && bounds[0].is_number() && bounds[1].is_number())
		readPair(bounds, defaultRayBounds);
	readFloat(rtMember(rt, "alphaTestOffset"), alphaTestOffset);
	readFloat(rtMember(rt, "readyTimer"), readyTimer);
	readInteger(rtMember(rt, "samples"), samples);
	readInteger(rtMember(rt, "paths"), paths);
	readInteger(rtMember(rt, "frameAccumulationMinimum"), frameAccumulationMinimum);
}

// A zero component means the given width or height, each decided separately: {0, 720} with 1920 x
// 1080 gives {1920, 720}.
pod::Vector<std::uint32_t, 2> ext::rt::outputSize(pod::Vector<std::uint32_t, 2> size, std::uint32_t width, std::uint32_t height) {
	return {size.x ? size.x : width, size.y ? size.y : height};
}

// Writes into the existing "rt" object, so keys it does not know survive. A document or "rt" of
// another kind is left untouched.
void ext::RayTraceSceneBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Value& doc = document;
	if (!doc.is_object() && !doc.is_null()) return;
	Value& rt = doc["rt"];
	if (!rt.is_object() && !rt.is_null()) return;
	// Any value but 0 is written as "linear"; deserialize itself stores only 0 or 1.
	rt["filter"] = filter == 0 ? "nearest" : "linear";
	rt["size"] = Value::array({size.x, size.y});
	rt["full"] = full;
	rt["rebuild"] = rebuild;
	rt["ready"] = ready;
	rt["defaultRayBounds"] = Value::array({defaultRayBounds.x, defaultRayBounds.y});
	rt["alphaTestOffset"] = alphaTestOffset;
	rt["readyTimer"] = readyTimer;
	rt["samples"] = samples;
	rt["paths"] = paths;
	rt["frameAccumulationMinimum"] = frameAccumulationMinimum;
}
