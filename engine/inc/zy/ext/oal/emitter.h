#pragma once

namespace zy {
	// An entity component holding the sounds it plays, by path.
	class SoundEmitter {
	public:
		// Updates every sound held.
		void update();
		// With `all` destroys every sound; otherwise only those that stopped playing.
		void cleanup(bool all = false);
	};

	// The same, with sounds held by name.
	class MappedSoundEmitter {
	public:
		void update();
		void cleanup(bool all = false);
	};
}
