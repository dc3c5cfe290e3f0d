#include "parts.h"

#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/math/vector/json.h>

void zy::objectBehavior::buildPhysics(zy::Entity& entity, const ext::json::Value& physics) {
	auto& component = entity.getComponent<pod::Physics>();
	const auto& flags = physics["flags"];
	if (flags.is_number()) component.flags = static_cast<std::uint32_t>(flags.as<std::int64_t>());
	for (auto [key, field] : {std::pair{"mass", &component.mass}, {"restitution", &component.restitution}, {"friction", &component.friction}})
		if (physics[key].is_number()) *field = physics[key].as<float>();
	component.inertia = zy::vector::decode(physics["inertia"], component.inertia);
	component.gravity = zy::vector::decode(physics["gravity"], component.gravity);

	const std::string type = physics["type"].as<std::string>();
	if (type == "bounding box") {
		const auto center = zy::vector::decode(physics["center"], pod::Vector3f{0, 0, 0});
		const auto corner = zy::vector::decode(physics["corner"], pod::Vector3f{0.5f, 0.5f, 0.5f});
		const auto& recenter = physics["recenter"];
		if (!(recenter.is_boolean() && !recenter.get<bool>()))
			component.transform.position = center - entity.getComponent<pod::Transform<float>>().position;
		ext::reactphysics::create(entity, corner);
	} else if (type == "capsule") {
		const float radius = physics["radius"].is_number() ? physics["radius"].as<float>() : 0.0f;
		const float height = physics["height"].is_number() ? physics["height"].as<float>() : 0.0f;
		ext::reactphysics::create(entity, radius, height);
	}
}
