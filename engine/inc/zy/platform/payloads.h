#pragma once

#include <cstdint>
#include <string>

#include <zy/utils/math/vector.h>

// The records the window sends with its hooks. Every record starts with the
// fields of windowEvent, so a handler may read any of them as a windowEvent.
namespace pod::payloads {
	struct windowEvent {
		std::string type;     // the hook name the record was made for
		std::string invoker;  // "os" for system messages, "client" for pointer moves
	};

	struct windowResized : windowEvent {
		pod::Vector<unsigned int, 2> size{};
	};

	struct windowFocusedChanged : windowEvent {
		std::int8_t state = 0;  // 1 gained, -1 lost
	};

	struct windowKey : windowEvent {
		std::string key;          // upper-cased key name
		std::uint32_t code = 0;   // virtual-key code
		std::int8_t state = 0;    // -1 pressed, 1 released
		std::uint8_t polled = 0;  // 1 when made by key polling
		bool alt = false;
		bool control = false;
		bool shift = false;
		bool system = false;
	};

	struct windowTextEntered : windowEvent {
		std::uint32_t codepoint = 0;
		std::string text;  // UTF-8 form of codepoint
	};

	struct windowMouseMoved : windowEvent {
		pod::Vector<int, 2> size{};
		pod::Vector<int, 2> position{};
		pod::Vector<int, 2> delta{};
		std::int8_t state = 0;  // 0 moved, -1 left the client area
	};

	struct windowMouseClick : windowEvent {
		pod::Vector<int, 2> position{};
		pod::Vector<int, 2> delta{};
		std::string button;     // "Left", "Right", "Middle" or "Aux"
		std::int8_t state = 0;  // -1 pressed, 1 released
	};

	struct windowMouseWheel : windowEvent {
		pod::Vector<int, 2> position{};
		float delta = 0;  // 120 per notch, positive away from the user
	};

	struct windowMouseCursorVisibility : windowEvent {
		bool visible = false;
	};
}
