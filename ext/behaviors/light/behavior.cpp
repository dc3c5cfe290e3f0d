#include "behavior.h"

#include <cstdlib>
#include <utility>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/utils/math/numeric.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector/json.h>
#include <zy/utils/static/initialization.h>

#include "../../../engine/src/engine/object/behaviors/serialization_hooks.h"

namespace {
	ZY_STATIC_INITIALIZATION([] { zy::instantiator::registerBehavior<ext::LightBehavior>(); });

	using Value = ext::json::Value;

	const Value& lightMember(const Value& object, const char* key) { return object.is_object() ? object[key] : ext::json::detail::null(); }

	// The object under the key of an object or null value (made when missing); null when the
	// value is of another kind and cannot hold members.
	Value* lightObject(Value& parent, const char* key) {
		if (!parent.is_object() && !parent.is_null()) return nullptr;
		auto& member = parent[key];
		if (!member.is_object() && !member.is_null()) return nullptr;
		return &member;
	}
}

void ext::LightBehavior::Metadata::deserialize(zy::Entity&, zy::Serializer& document) {
	const Value& doc = document;
	const Value& light = lightMember(doc, "light");
	zy::vector::decode(lightMember(light, "color"), color);
	if (const auto& value = lightMember(light, "power"); value.is_number()) power = value.get<float>();
	if (const auto& value = lightMember(lightMember(light, "bias"), "shader"); value.is_number()) bias = value.get<float>();
	if (const auto& value = lightMember(light, "shadows"); value.is_boolean()) shadows = value.get<bool>();
	if (const auto& value = lightMember(light, "global"); value.is_boolean()) global = value.get<bool>();
	if (const auto& value = lightMember(light, "external update"); value.is_boolean()) externalUpdate = value.get<bool>();
	if (const auto& value = lightMember(lightMember(lightMember(doc, "system"), "renderer"), "mode"); value.is_string())
		updateMode = value.get<std::string>();
	const auto& kind = lightMember(light, "type");
	if (kind.is_number_float()) type = zy::math::convert<std::int32_t>(kind.get<double>());
	else if (kind.is_number()) type = static_cast<std::int32_t>(kind.get<std::int64_t>());
	else if (kind.is_string() && kind.get<std::string>() == "point") type = 1;
	else if (kind.is_string() && kind.get<std::string>() == "spot") type = 2;
	if (lightMember(light, "dynamic").as<bool>()) type = -type;
}

void ext::LightBehavior::Metadata::serialize(zy::Entity&, zy::Serializer& document) {
	Value* light = lightObject(document, "light");
	if (!light) return;
	auto& l = *light;
	l["color"] = zy::vector::encode(color);
	l["power"] = power;
	if (Value* bias_ = lightObject(l, "bias")) (*bias_)["shader"] = bias;
	l["shadows"] = shadows;
	l["global"] = global;
	l["external update"] = externalUpdate;
	if (type == 0 || std::abs(type) == 1) l["type"] = "point";
	else if (std::abs(type) == 2) l["type"] = "spot";
	if (type < 0) l["dynamic"] = true;
	if (Value* system = lightObject(document, "system"))
		if (Value* renderer = lightObject(*system, "renderer")) (*renderer)["mode"] = updateMode;
}

void ext::LightBehavior::initialize(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	auto& document = entity.getComponent<zy::Serializer>();
	if (Value* light = lightObject(document, "light")) {
		auto& l = *light;
		if (Value* bias = lightObject(l, "bias"); bias && !lightMember(*bias, "constant").is_number()) (*bias)["constant"] = 5e-5f;
		if (!lightMember(l, "type").is_string()) l["type"] = "point";
		if (!lightMember(l, "color").is_array()) l["color"] = Value::array({1, 1, 1});
		if (lightMember(l, "type").get<std::string>() == "point") entity.getComponent<pod::Transform<float>>().orientation = {0, 0, 0, 1};
	}
	zy::behaviorHooks::bindSerialization<Metadata>(entity);
	metadata.deserialize(entity, document);
}
