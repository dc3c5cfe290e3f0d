/*
 * Keeps one process-wide turn that passes along the listed lights, guarded by a mutex. Each bound
 * scene's frame start calls advance, and holds compares the light at the index with the one
 * asking. Lights are kept by address without ownership, so each must be delisted before its entity
 * goes.
 */
#include "turn.h"

#include <algorithm>
#include <mutex>

#include <zy/engine/object/entity.h>
#include <zy/utils/memory/allocator.h>

namespace {
	struct Turn {
		std::mutex mutex;
		std::size_t index = 0;
		zy::stl::vector<const zy::Entity*> lights;
		// Scenes whose handler is bound, by uid: kept out of their documents, so that a saved and
		// loaded scene binds it again.
		zy::stl::vector<std::uint64_t> boundScenes;
	};
	Turn& turn() {
		static Turn state;
		return state;
	}
}

void ext::lightturn::enlist(const zy::Entity& light) {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	t.lights.push_back(&light);
}

void ext::lightturn::delist(const zy::Entity& light) {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	t.lights.erase(std::remove(t.lights.begin(), t.lights.end(), &light), t.lights.end());
	// Without the reset the index could point past the shortened list.
	t.index = 0;
}

void ext::lightturn::advance() {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	// Three lights give 0, 1, 2, 0; an empty list stays at 0.
	t.index = t.index + 1 < t.lights.size() ? t.index + 1 : 0;
}

bool ext::lightturn::holds(const zy::Entity& light, bool& valid) {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	valid = t.index < t.lights.size();
	return valid && t.lights[t.index] == &light;
}

std::size_t ext::lightturn::size() {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	return t.lights.size();
}

std::size_t ext::lightturn::index() {
	auto& t = turn();
	std::lock_guard guard(t.mutex);
	return t.index;
}

void ext::lightturn::bindOnce(zy::Entity& scene) {
	auto& t = turn();
	{
		std::lock_guard guard(t.mutex);
		if (std::find(t.boundScenes.begin(), t.boundScenes.end(), scene.getUid()) != t.boundScenes.end()) return;
		// Search and insertion share one lock, so two threads cannot both bind the scene.
		t.boundScenes.push_back(scene.getUid());
	}
	scene.addHook("game:Frame.Start", [] { advance(); });
}
