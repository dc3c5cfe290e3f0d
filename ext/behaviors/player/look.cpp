#include "look.h"

#include <algorithm>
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

	// A positive turn about the camera's right axis tips its view down: Up turns the other way.
	float keyboardPitch(const ext::player::Roles& roles, bool inverted, float turn) {
		if (roles.lookUp == roles.lookDown) return 0;
		return turn * (roles.lookUp ? -1.0f : 1.0f) * (inverted ? -1.0f : 1.0f);
	}
}

float ext::player::limitPitch(float pitch, float forwardY) {
	if (!std::isfinite(pitch) || !std::isfinite(forwardY)) return 0;
	const float elevation = std::asin(std::clamp(forwardY, -1.0f, 1.0f));
	const float lowest = std::min(-pitchLimit, elevation);
	const float highest = std::max(pitchLimit, elevation);
	return elevation - std::clamp(elevation - pitch, lowest, highest);
}

ext::player::Turns ext::player::look(ext::PlayerBehavior::Metadata::Camera& camera, const Roles& roles, bool control, float turn, float forwardY) {
	Turns turns;
	if (camera.fixed) {
		turns.pitch = limitPitch(keyboardPitch(roles, camera.invert.y, turn), forwardY);
		return turns;
	}
	if (control && (roles.mouse.x != 0 || roles.mouse.y != 0)) {
		if (roles.mouse.x != 0) camera.accumulated.x += roles.mouse.x * lookPerMotion;
		if (roles.mouse.y != 0) camera.accumulated.y += roles.mouse.y * lookPerMotion;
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
		if (p.y != 0) turns.pitch = limited(limitPitch(camera.invert.y ? -p.y : p.y, forwardY), limit.current.y, limit.minima.y, limit.maxima.y);
		return turns;
	}
	if (roles.turnLeft != roles.turnRight) turns.yaw = roles.turnRight ? turn : -turn;
	turns.pitch = limitPitch(keyboardPitch(roles, camera.invert.y, turn), forwardY);
	return turns;
}
