#include "kinds.h"

#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>

zy::asset::kinds::Store zy::asset::kinds::audio(const Payload&, const std::string& path) {
	// Muted, or no audio device: the sound is skipped, and its listener gets an empty handle.
	if (zy::audio::muted || !ext::al::initialized()) return nothing();
	// Every sound asset streams; opening only reads the first buffers.
	zy::Audio sound;
	sound.open(path, true);
	return [sound](Payload& payload) mutable {
		const Target where = target(payload);
		if (where.gone) {
			sound.destroy();
			return;
		}
		std::lock_guard lock(storeLock());
		zy::Audio& slot = where.entity ? where.entity->getComponent<zy::Audio>() : zy::asset::get<zy::Audio>(payload.filename);
		// A sound already there would otherwise be left open with nobody to close it.
		if (slot.getMetadata() != sound.getMetadata()) slot.destroy();
		slot = sound;
	};
}
