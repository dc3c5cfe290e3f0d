/*
 * Turns an entity's "physics" settings into a filled component and, for a bounding box or capsule,
 * a rigid body. Values go through a fixed order: read, checked for being finite, limited in size,
 * then handed on. The component is filled before create is called, because create is passed only
 * the entity and the shape's sizes. Any other type leaves the settings in the component and makes
 * no body.
 */
#include "parts.h"

#include <algorithm>
#include <cmath>

#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/log.h>
#include <zy/utils/math/vector/json.h>

namespace {
	// The heaviest body and the largest collider half-size a document may ask for: beyond
	// them the forces between bodies leave the float range within a few steps.
	constexpr float largestMass = 1e9f;
	constexpr float largestExtent = 1e6f;

	bool finite(const pod::Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
	bool finite(const pod::Vector4f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w); }

	// The sign survives: -2e6 becomes -1e6.
	float clampedExtent(float value) { return std::clamp(value, -largestExtent, largestExtent); }
	pod::Vector3f clampedExtent(const pod::Vector3f& v) { return {clampedExtent(v.x), clampedExtent(v.y), clampedExtent(v.z)}; }
}

void zy::objectBehavior::buildPhysics(zy::Entity& entity, const ext::json::Value& physics) {
	auto& component = entity.getComponent<pod::Physics>();
	const auto& flags = physics["flags"];
	// Read as signed 64-bit, then cut to the low 32 bits, so -1 sets every flag.
	if (flags.is_number()) component.flags = static_cast<std::uint32_t>(flags.as<std::int64_t>());
	// A key that is missing or not a number leaves the component's present value.
	for (auto [key, field] : {std::pair{"mass", &component.mass}, {"restitution", &component.restitution}, {"friction", &component.friction}})
		if (physics[key].is_number()) *field = physics[key].as<float>();
	component.inertia = zy::vector::decode(physics["inertia"], component.inertia);
	component.gravity = zy::vector::decode(physics["gravity"], component.gravity);

	const std::string type = physics["type"].as<std::string>();
	const auto center = zy::vector::decode(physics["center"], pod::Vector3f{0, 0, 0});
	auto corner = zy::vector::decode(physics["corner"], pod::Vector3f{0.5f, 0.5f, 0.5f});
	float radius = physics["radius"].is_number() ? physics["radius"].as<float>() : 0.0f;
	float height = physics["height"].is_number() ? physics["height"].as<float>() : 0.0f;

	// A value that is not finite (a binary document can carry NaN and infinities) would spread
	// to every body this one touches: such a body is not made.
	const auto& transform = entity.getComponent<pod::Transform<float>>();
	// Tested before the limits below, which would turn an infinite extent into 1e6 and hide it.
	const std::pair<const char*, bool> values[] = {
		{"mass", std::isfinite(component.mass)}, {"restitution", std::isfinite(component.restitution)}, {"friction", std::isfinite(component.friction)},
		{"inertia", finite(component.inertia)}, {"gravity", finite(component.gravity)}, {"center", finite(center)}, {"corner", finite(corner)},
		{"radius", std::isfinite(radius)}, {"height", std::isfinite(height)}, {"position", finite(transform.position)},
		{"orientation", finite(transform.orientation)}, {"scale", finite(transform.scale)},
	};
	for (const auto& [key, ok] : values) {
		if (ok) continue;
		// Other types would get no body anyway, so they return without a message. Only the first
		// bad value is named.
		if (type == "bounding box" || type == "capsule")
			ZY_LOG_ERROR("Physics of entity {} ({}): its {} is not finite; it gets no body", entity.getName(), entity.getUid(), key);
		return;
	}
	// Compared by magnitude, so -5e9 becomes -1e9.
	if (std::fabs(component.mass) > largestMass) {
		ZY_LOG_WARNING("Physics of entity {} ({}): a mass of {} is more than {}; {} is used", entity.getName(), entity.getUid(), component.mass, largestMass, largestMass);
		component.mass = std::copysign(largestMass, component.mass);
	}
	corner = clampedExtent(corner);
	radius = clampedExtent(radius);
	height = clampedExtent(height);

	if (type == "bounding box") {
		const auto& recenter = physics["recenter"];
		// Only an explicit false skips this; a missing or non-boolean value recenters. Center (0,
		// 1, 0) with the entity at (0, 3, 0) gives (0, -2, 0).
		if (!(recenter.is_boolean() && !recenter.get<bool>()))
			component.transform.position = center - transform.position;
		ext::reactphysics::create(entity, corner);
	} else if (type == "capsule") {
		// The capsule uses neither center nor corner.
		ext::reactphysics::create(entity, radius, height);
	}
}
