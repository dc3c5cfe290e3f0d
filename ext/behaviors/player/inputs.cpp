/*
 * Folds keyboard, mouse and pad 0 into one set of roles for a tick. readRoles copies the engine's
 * global input state into plain structs; roles then merges them from its arguments alone. The
 * devices are joined by OR, so the pad can add a role but not cancel one a key has set, and
 * opposite roles may both come out true.
 */
#include "inputs.h"

#include <zy/platform/controller.h>
#include <zy/platform/universal/window.h>
#include <zy/utils/io/inputs.h>

namespace {
	// A stick within this of its centre leaves its directions to the pad and the keys.
	constexpr float stickDeadZone = 0.01f;
}

ext::player::Roles ext::player::roles(const Keys& keys, bool focused, const Pad& pad, bool connected) {
	Roles r;
	r.mouse = keys.mouse;
	if (focused) {
		r.forward = keys.W;
		r.back = keys.S;
		r.left = keys.A;
		r.right = keys.D;
		r.turnLeft = keys.Left;
		r.turnRight = keys.Right;
		r.lookUp = keys.Up;
		r.lookDown = keys.Down;
		r.run = keys.LShift;
		r.walk = keys.LAlt;
		r.jump = keys.Space;
		r.crouch = keys.LControl;
		r.menu = keys.Escape;
		r.noclip = keys.V;
	}
	if (!connected) return r;
	// Negative stick y means forward: -0.5 sets forward, 0.5 sets back, and 0.005 lies in the dead
	// zone and sets neither.
	r.forward = r.forward || pad.up || pad.stick.y < -stickDeadZone;
	r.back = r.back || pad.down || pad.stick.y > stickDeadZone;
	r.left = r.left || pad.left || pad.stick.x < -stickDeadZone;
	r.right = r.right || pad.right || pad.stick.x > stickDeadZone;
	// The triggers have no dead zone: the slightest pull counts as a full turn key.
	r.turnLeft = r.turnLeft || pad.leftTrigger != 0;
	r.turnRight = r.turnRight || pad.rightTrigger != 0;
	r.run = r.run || pad.B;
	// X both walks and crouches.
	r.walk = r.walk || pad.X;
	r.crouch = r.crouch || pad.X;
	r.jump = r.jump || pad.A;
	r.menu = r.menu || pad.START;
	return r;
}

ext::player::Roles ext::player::readRoles() {
	namespace kbm = zy::inputs::kbm::states;
	namespace ctl = zy::inputs::controller::states;
	Keys keys;
	keys.W = kbm::W, keys.A = kbm::A, keys.S = kbm::S, keys.D = kbm::D;
	keys.Left = kbm::Left, keys.Right = kbm::Right, keys.Up = kbm::Up, keys.Down = kbm::Down;
	keys.LShift = kbm::LShift, keys.LAlt = kbm::LAlt, keys.Space = kbm::Space, keys.LControl = kbm::LControl;
	keys.Escape = kbm::Escape, keys.V = kbm::V;
	keys.mouse = kbm::Mouse;
	const bool connected = spec::win32::controller::connected(0);
	// Without a pad this keeps its defaults, and roles returns before reading it.
	Pad pad;
	if (connected) {
		pad.A = ctl::A, pad.B = ctl::B, pad.X = ctl::X, pad.START = ctl::START;
		pad.up = ctl::L_DPAD_UP, pad.down = ctl::L_DPAD_DOWN, pad.left = ctl::L_DPAD_LEFT, pad.right = ctl::L_DPAD_RIGHT;
		pad.leftTrigger = ctl::L_TRIGGER, pad.rightTrigger = ctl::R_TRIGGER;
		pad.stick = ctl::L_JOYSTICK;
	}
	return roles(keys, spec::uni::Window::focused, pad, connected);
}
