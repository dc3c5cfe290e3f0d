/*
 * Picks, loads and starts one footstep sound under a single hold of the emitter's lock, so the
 * playing check and the start are not split.
 */
#include "footsteps.h"

#include <cstdlib>

#include <zy/ext/oal/emitter.h>

void ext::player::playFootstep(zy::MappedSoundEmitter& emitter, const Footstep& step) {
	if (step.names.empty()) return;
	const auto guard = emitter.lock();
	const std::string& name = step.names[static_cast<std::size_t>(std::rand()) % step.names.size()];
	zy::Audio& sound = emitter.has(name) ? emitter.get(name) : emitter.load(name);
	for (const auto& listed : step.names)
		if (emitter.has(listed) && emitter.get(listed).playing()) return;
	const float r = static_cast<float>(std::rand() % 100) / 100.0f;
	// r runs from 0 to 0.99, giving a pitch of 0.95 to 1.049, or 1.45 to 1.549 when running.
	float pitch = 1.0f + r * 0.1f - 0.05f;
	if (step.running) pitch += 0.5f;
	sound.setPitch(pitch);
	sound.setVolume(step.crouching ? step.volume * 0.5f : step.volume);
	sound.setPosition(step.position);
	sound.setTime(0);
	sound.play();
}
