#pragma once

namespace zy {
	// One open sound: its source, buffers and decoder. Also an entity component.
	class Audio {
	public:
		// Refills the stream buffers of a streamed sound that is playing.
		void update();
		// Closes the sound: source, buffers and decoder.
		void destroy();
	};
}
