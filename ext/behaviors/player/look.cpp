#include "look.h"

#include <cmath>

namespace {
	// Adds the step to the accumulated angle when the result stays strictly within the limits
	// (a NaN angle has none); otherwise leaves it and gives 0.
	float limited(float step, float& current, float minimum, float maximum) {
		current += step;
		if (std::isnan(current) || (minimum < current && current < maximum)) return step;
		current -= step;
		return 0;
	}

	float effectiveSmoothing(float smoothing) { return smoothing == 0 ? 1.0f : smoothing; }
}

ext::player::Turns ext::player::look(ext::PlayerBehavior::Metadata::Camera& camera, const Roles& roles, bool control, float dt, float turn) {
	Turns turns;
	const float pitchSign = camera.invert.y ? -1.0f : 1.0f;
	if (camera.fixed) {
		if (roles.lookUp != roles.lookDown) turns.pitch = turn * (roles.lookUp ? 1.0f : -1.0f) * pitchSign;
		return turns;
	}
	if (control && (roles.mouse.x != 0 || roles.mouse.y != 0)) {
		if (roles.mouse.x != 0) camera.accumulated.x += roles.mouse.x * dt;
		if (roles.mouse.y != 0) camera.accumulated.y += roles.mouse.y * dt;
	}
	// Motion along one axis alone is look as well.
	if (camera.accumulated.x != 0 || camera.accumulated.y != 0) {
		camera.pending.x += camera.accumulated.x * camera.sensitivity.x;
		camera.pending.y += camera.accumulated.y * camera.sensitivity.y;
		camera.accumulated = {0, 0};
	}
	if (camera.pending.x != 0 || camera.pending.y != 0) {
		const pod::Vector2f p = camera.pending;
		camera.pending.x -= p.x * effectiveSmoothing(camera.smoothing.x);
		camera.pending.y -= p.y * effectiveSmoothing(camera.smoothing.y);
		auto& limit = camera.limit;
		if (p.x != 0) turns.yaw = limited(camera.invert.x ? -p.x : p.x, limit.current.x, limit.minima.x, limit.maxima.x);
		if (p.y != 0) turns.pitch = limited(camera.invert.y ? -p.y : p.y, limit.current.y, limit.minima.y, limit.maxima.y);
		return turns;
	}
	if (roles.turnLeft != roles.turnRight) turns.yaw = roles.turnRight ? turn : -turn;
	if (roles.lookUp != roles.lookDown) turns.pitch = turn * (roles.lookUp ? 1.0f : -1.0f) * pitchSign;
	return turns;
}
