#pragma once
// The debug GUI's context and its frames, apart from what draws them.

namespace zy {
	class Entity;
}

namespace ext::imgui {
	class ConsoleWindow;

	namespace context {
		// Makes the context: keyboard and gamepad navigation, the system cursor left to the host, no
		// settings file, the render size; installs the input and clipboard glue, binds the cursor
		// hook and places the console at the right edge.
		void create(ConsoleWindow& console);
		// Takes the glue out and destroys the context.
		void destroy();
		// One GUI frame: clock and size from the engine, the console while "Gui: Menu" exists (closing
		// the console, or Escape while the GUI has the keyboard, closes the menu), then the frame's
		// end (also when nothing was drawn).
		void frame(ConsoleWindow& console);
		// The menu entity that shows the console, in the current scene; null when there is none.
		zy::Entity* menu();
		void closeMenu(zy::Entity& menu);
	}
}
