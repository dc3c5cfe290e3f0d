#pragma once

#include <zy/utils/math/vector.h>

namespace ext::player {
	// What the controller is asked to do this tick, whichever device asks it.
	struct Roles {
		bool forward = false;
		bool back = false;
		bool left = false;
		bool right = false;
		bool turnLeft = false;
		bool turnRight = false;
		bool lookUp = false;
		bool lookDown = false;
		bool run = false;
		bool walk = false;
		bool jump = false;
		bool crouch = false;
		bool menu = false;
		bool noclip = false;
		// Mouse motion of the frame.
		pod::Vector2f mouse{0, 0};
	};

	// The key flags a tick reads.
	struct Keys {
		bool W = false, A = false, S = false, D = false;
		bool Left = false, Right = false, Up = false, Down = false;
		bool LShift = false, LAlt = false, Space = false, LControl = false, Escape = false, V = false;
		pod::Vector2f mouse{0, 0};
	};

	// The game-controller values a tick reads.
	struct Pad {
		bool A = false, B = false, X = false, START = false;
		bool up = false, down = false, left = false, right = false;
		float leftTrigger = 0, rightTrigger = 0;
		pod::Vector2f stick{0, 0};
	};

	// Keys count only while the window has the focus (the mouse counts regardless); a connected
	// pad adds its buttons, triggers and stick to the keys'.
	Roles roles(const Keys& keys, bool focused, const Pad& pad, bool connected);
	// The same from the engine's input state, the window's focus and pad 0.
	Roles readRoles();
}
