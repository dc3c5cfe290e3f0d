/*
 * Carries the player's settings between the metadata and a JSON document, using the same key paths
 * in both directions. Reading is tolerant: a flag, number or string is taken only where the
 * document holds that type, so a partial document changes just what it names. Momentary state,
 * such as pending look and the held menu key, is not written.
 */
#include "behavior.h"

#include "../../../engine/src/engine/object/load/document.h"

#include <utility>

#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>

namespace {
	using Json = ext::json::Value;
	using zy::document::member;

	// The value at a dotted path of keys, or null wherever the path breaks off.
	const Json& at(const Json& document, std::initializer_list<const char*> keys) {
		// The pointer walks from member to member without copying, so the result refers into the
		// document passed in and must not outlive it.
		const Json* value = &document;
		for (const char* key : keys) value = &member(*value, key);
		return *value;
	}

	// The overloads test the type first: a null from a broken path, or a value of another type,
	// leaves the field as it was.
	void take(const Json& value, bool& field) {
		if (value.is_boolean()) field = value.get<bool>();
	}
	void take(const Json& value, float& field) {
		if (value.is_number()) field = value.as<float>();
	}
	void take(const Json& value, std::string& field) {
		if (value.is_string()) field = value.get<std::string>();
	}
	template <typename T, std::size_t N>
	void take(const Json& value, pod::Vector<T, N>& field) {
		zy::vector::decode(value, field);
	}

	// The document's list replaces the kept one: a list appended on every read would double
	// with each round trip through a script. Entries that are not file names are left out.
	void takeFootsteps(zy::Entity& entity, const Json& value, zy::stl::vector<std::string>& list) {
		// A missing list keeps the old names, while an empty array clears them, which silences the
		// footsteps.
		if (!value.is_array()) return;
		list.clear();
		for (std::size_t i = 0; i < value.size(); ++i) {
			const Json& name = value[i];
			if (name.is_string()) list.push_back(name.get<std::string>());
			else ZY_LOG_WARNING("Player {} ({}): audio.footstep.list[{}] holds {}, not a file name; left out", entity.getName(), entity.getUid(), i, name.type_name());
		}
	}
}

void ext::PlayerBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	// These references point into the document. Each is used for the last time before another key
	// is added beside it, so a container that moves its members as it grows cannot leave one
	// dangling; keep that order when adding fields.
	Json& system = document["system"];
	system["menu"] = menu;
	system["control"] = control;
	system["crouching"] = crouching;
	system["noclipped"] = noclipped;
	document["physics"]["friction"] = movement.friction;
	Json& moves = document["movement"];
	moves["rotate"] = movement.rotate;
	moves["move"] = movement.move;
	moves["run"] = movement.run;
	moves["walk"] = movement.walk;
	moves["air"] = movement.air;
	moves["strafe"] = movement.strafe;
	moves["jump"] = zy::vector::encode(movement.jump);
	Json& ray = moves["floored"];
	ray["feet"] = zy::vector::encode(floored.feet);
	ray["floor"] = zy::vector::encode(floored.floor);
	ray["print"] = floored.print;
	moves["crouch"] = movement.crouch;
	Json& footsteps = document["audio"]["footstep"];
	// Built afresh and assigned whole, so names already in the document are replaced, not added
	// to.
	Json names = Json::array();
	for (const auto& name : footstep.list) names.push_back(Json(name));
	footsteps["list"] = std::move(names);
	footsteps["volume"] = footstep.volume;
	Json& view = document["camera"];
	view["invert"] = zy::vector::encode(camera.invert);
	Json& limit = view["limit"];
	// The angle turned so far is stored with its bounds, so a restored player goes on from the
	// same place within its limits.
	limit["current"] = zy::vector::encode(camera.limit.current);
	limit["minima"] = zy::vector::encode(camera.limit.minima);
	limit["maxima"] = zy::vector::encode(camera.limit.maxima);
	view["settings"]["fixed"] = camera.fixed;
	document["use"]["length"] = useLength;
}

void ext::PlayerBehavior::Metadata::deserialize(zy::Entity& entity, zy::Serializer& document) {
	// Through a const reference, none of the lookups below can add keys to the document.
	const Json& in = std::as_const(document);
	take(at(in, {"system", "menu"}), menu);
	take(at(in, {"system", "control"}), control);
	take(at(in, {"system", "crouching"}), crouching);
	take(at(in, {"system", "noclipped"}), noclipped);
	take(at(in, {"physics", "friction"}), movement.friction);
	take(at(in, {"movement", "rotate"}), movement.rotate);
	take(at(in, {"movement", "move"}), movement.move);
	take(at(in, {"movement", "run"}), movement.run);
	take(at(in, {"movement", "walk"}), movement.walk);
	take(at(in, {"movement", "air"}), movement.air);
	take(at(in, {"movement", "strafe"}), movement.strafe);
	take(at(in, {"movement", "jump"}), movement.jump);
	take(at(in, {"movement", "floored", "feet"}), floored.feet);
	take(at(in, {"movement", "floored", "floor"}), floored.floor);
	take(at(in, {"movement", "floored", "print"}), floored.print);
	take(at(in, {"movement", "crouch"}), movement.crouch);
	takeFootsteps(entity, at(in, {"audio", "footstep", "list"}), footstep.list);
	const Json& volume = at(in, {"audio", "footstep", "volume"});
	// Unlike the other numbers, the volume does not keep its old value: a document without a
	// number here sets it to 0.
	footstep.volume = volume.is_number() ? volume.as<float>() : 0.0f;
	take(at(in, {"camera", "invert"}), camera.invert);
	take(at(in, {"camera", "limit", "current"}), camera.limit.current);
	take(at(in, {"camera", "limit", "minima"}), camera.limit.minima);
	take(at(in, {"camera", "limit", "maxima"}), camera.limit.maxima);
	take(at(in, {"camera", "settings", "fixed"}), camera.fixed);
	take(at(in, {"use", "length"}), useLength);
}
