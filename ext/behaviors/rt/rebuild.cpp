// When the top-level structure is built again, and when a scene is ready for the first build.
#include "behavior.h"

#include <cmath>
#include <cstring>

namespace {
	// Compares the addresses in order, not what the graphics hold: the same graphics in another
	// order count as a change. The empty case skips memcmp, since an empty span's data may be
	// null.
	bool sameBytes(std::span<const ext::vulkan::Graphic* const> a, std::span<ext::vulkan::Graphic* const> b) {
		return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
	}
}

// `current` must hold at least as many non-null pointers as `previous` has entries; rebuildDue
// compares the sizes before it calls this.
bool ext::rt::modelsMoved(std::span<const pod::Instance> previous, std::span<const pod::Instance* const> current) {
	const std::size_t count = previous.size();
	for (std::size_t i = 0; i < count; ++i) {
		const float* before = &previous[i].model[0];
		const float* now = &current[i]->model[0];
		// All sixteen at once, without a branch per element.
		bool moved = false;
		for (std::size_t e = 0; e < 16; ++e) moved |= std::fabs(now[e] - before[e]) > matrixTolerance;
		if (moved) return true;
	}
	return false;
}

// The cheap tests come first and the matrix comparison last, after equal sizes are established.
bool ext::rt::rebuildDue(const BuildInputs& previous, const SceneInputs& current, bool initialized, bool requested) {
	if (!initialized || requested) return true;
	if (previous.instances.size() != current.instances.size() || previous.graphics.size() != current.graphics.size() ||
		previous.bottoms.size() != current.bottoms.size())
		return true;
	if (!sameBytes(previous.graphics, current.graphics) || previous.bottoms != current.bottoms) return true;
	return modelsMoved(previous.instances, current.instances);
}

// Copies the instances themselves, because `current` only points at them: a model later changed in
// place still differs from the kept one.
void ext::rt::keep(BuildInputs& previous, const SceneInputs& current) {
	previous.instances.resize(current.instances.size());
	for (std::size_t i = 0; i < current.instances.size(); ++i) previous.instances[i] = *current.instances[i];
	previous.graphics.assign(current.graphics.begin(), current.graphics.end());
	previous.bottoms.assign(current.bottoms.begin(), current.bottoms.end());
}

// The first call after a reset sets elapsed to readyTimer and so passes at once. Later scenes
// wait: with readyTimer 5, 2 seconds on the shared timer give false, 5 give true.
bool ext::rt::checkReady(Readiness& readiness, Metadata& metadata) {
	if (metadata.ready) return true;
	double elapsed = metadata.readyTimer;
	if (!readiness.used) {
		readiness.used = true;
		readiness.timer.start();
	} else {
		elapsed = readiness.timer.elapsed().seconds();
	}
	if (elapsed < metadata.readyTimer) return false;
	metadata.ready = true;
	// The next scene's wait counts from this moment.
	readiness.timer.start();
	return true;
}

ext::rt::Shared& ext::rt::shared() {
	static Shared state;
	return state;
}

void ext::rt::resetShared() {
	auto& state = shared();
	state.readiness = Readiness{};
	state.previous = BuildInputs{};
	state.builds = 0;
}
