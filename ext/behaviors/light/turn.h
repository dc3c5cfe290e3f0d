#pragma once

#include <cstddef>

namespace zy {
	class Entity;
}

// The "round robin" turn among shadowed lights: one listed light's map is drawn per frame, in the
// order the lights were made. Guarded: lights come and go on any thread.
namespace ext::lightturn {
	void enlist(const zy::Entity& light);
	// Removes every occurrence; the turn starts again at the first light.
	void delist(const zy::Entity& light);
	// The next light's turn (back to the first after the last).
	void advance();
	// Whether it is the light's turn; `valid` false when the turn points past the list.
	bool holds(const zy::Entity& light, bool& valid);
	std::size_t size();
	std::size_t index();
	// The scene's "game:Frame.Start" handler advances the turn; bound once per scene entity.
	void bindOnce(zy::Entity& scene);
}
