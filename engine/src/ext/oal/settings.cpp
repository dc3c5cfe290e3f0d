#include <zy/ext/oal/settings.h>

namespace zy::audio {
	bool muted = false;
	bool streamsByDefault = true;
	std::uint64_t bufferSize = 16384;
	std::uint8_t buffers = 4;
	// Five minutes of 16-bit stereo at 48 kHz.
	std::atomic<std::uint64_t> maxDecodedBytes{5ull * 60 * 48000 * 2 * 2};

	namespace volumes {
		float bgm = 1.0f;
		float sfx = 1.0f;
		float voice = 1.0f;
	}
}
