#pragma once

#include <string>

#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	class MappedSoundEmitter;
}

namespace ext::player {
	// How a footstep sounds: the listed file names, one picked at random; its volume and place.
	struct Footstep {
		const zy::stl::vector<std::string>& names;
		float volume;
		bool crouching;
		bool running;
		pod::Vector3f position;
	};

	// Plays one of the listed sounds from the emitter (loading it on first use) unless one of
	// them is playing already; each starts from its beginning at a slightly random pitch, higher
	// while running, and at half volume while crouching. No names, no sound.
	void playFootstep(zy::MappedSoundEmitter& emitter, const Footstep& step);
}
