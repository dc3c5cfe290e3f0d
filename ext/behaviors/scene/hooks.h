#pragma once

#include <zy/utils/time/timer.h>

namespace zy {
	class Entity;
	class Serializer;
}

namespace ext::scenebehavior {
	// Binds the scene's hooks, in order: quit, the two "menu:Open" handlers, asset loads for
	// other entities, shader values, spawning, the main view and the four settings hooks.
	void bindHooks(zy::Entity& scene);

	// Menus open at most once every two seconds, across scenes; the first of the process always.
	struct MenuGate {
		bool first = true;
		zy::Timer<long long> timer;
	};
	MenuGate& menuGate();
}
