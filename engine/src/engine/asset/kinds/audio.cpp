#include "kinds.h"

#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>

#include <memory>
#include <utility>

namespace {
	// A decoded sound until its store hands it over. A result that is never stored (dropped at
	// shutdown while its load was still in flight) closes the sound, decoder and all.
	struct Pending {
		zy::Audio sound;
		Pending() = default;
		Pending(const Pending&) = delete;
		Pending& operator=(const Pending&) = delete;
		~Pending() { sound.destroy(); }
	};
}

zy::asset::kinds::Store zy::asset::kinds::audio(const Payload&, const std::string& path) {
	// Muted, or no audio device: the sound is skipped, and its listener gets an empty handle.
	if (zy::audio::muted || !ext::al::initialized()) return nothing();
	// Every sound asset streams; opening only reads the first buffers.
	auto pending = std::make_shared<Pending>();
	pending->sound.open(path, true);
	// A sound with nothing to play (its decoder said why) is a failed load.
	if (const auto* record = pending->sound.getMetadata(); !record || record->info.format == 0) return {};
	return [pending](Payload& payload) {
		zy::Audio sound = std::exchange(pending->sound, zy::Audio{});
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
