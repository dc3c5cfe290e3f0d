#pragma once

#include "behavior.h"
#include "inputs.h"

namespace ext::player {
	// What a tick turns: the entity about its up axis (yaw) and the camera about its right axis
	// (pitch), radians.
	struct Turns {
		float yaw = 0;
		float pitch = 0;
	};

	// One tick of look. Mouse motion (while in control) is gathered times `dt`, becomes pending
	// look scaled by the sensitivity, and the pending look is applied whole while it shrinks by the
	// smoothing each tick; a smoothing of 0 counts as 1 (each motion applied once). A yaw or pitch
	// that would leave its limits is undone. Keys turn by `turn` only in ticks without pending
	// look. A fixed camera takes no mouse and no keyboard yaw.
	Turns look(ext::PlayerBehavior::Metadata::Camera& camera, const Roles& roles, bool control, float dt, float turn);
}
