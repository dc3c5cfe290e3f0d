#include <zy/ext/oal/settings.h>

namespace zy::audio {
	bool muted = false;
	bool streamsByDefault = true;
	std::uint64_t bufferSize = 16384;
	std::uint8_t buffers = 4;

	namespace volumes {
		float bgm = 1.0f;
		float sfx = 1.0f;
		float voice = 1.0f;
	}
}
