#pragma once

#include "behavior.h"
#include "inputs.h"

namespace ext::player {
	// What a tick turns: the entity about its up axis (yaw) and the camera about its right axis
	// (pitch), radians. A positive pitch tips the view down.
	struct Turns {
		float yaw = 0;
		float pitch = 0;
	};

	// How far the view may tip up or down from level: short of straight up and down, where the
	// view would turn over and yaw would spin it about its own axis.
	constexpr float pitchLimit = 1.4835298f;  // 85 degrees

	// The part of a pitch step that keeps the view within the limit, for a view whose forward axis
	// rises by `forwardY` (the sine of its elevation). A view already past the limit (set so by
	// its document) may come back but not go further.
	float limitPitch(float pitch, float forwardY);

	// The turn, in radians, of a unit of the host's mouse motion at a sensitivity of 1. It does
	// not follow the frame time: the same motion turns the view as far at any frame rate.
	constexpr float lookPerMotion = 1.0f / 60.0f;

	// One tick of look. Mouse motion (while in control) is gathered times `lookPerMotion`, becomes
	// pending look scaled by the sensitivity, and the pending look is applied whole while it
	// shrinks by the smoothing each tick; a smoothing of 0 counts as 1 (each motion applied once). A yaw or pitch
	// that would leave its limits is undone; pitch also stops at the pitch limit (`forwardY` is the
	// camera's forward y). Keys turn by `turn` only in ticks without pending look: Up tips the view
	// up. A fixed camera takes no mouse and no keyboard yaw.
	Turns look(ext::PlayerBehavior::Metadata::Camera& camera, const Roles& roles, bool control, float turn, float forwardY);
}
