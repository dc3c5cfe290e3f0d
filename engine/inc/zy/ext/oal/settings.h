#pragma once

#include <cstdint>

// Audio settings, written from the configuration's engine.audio group.
namespace zy::audio {
	extern bool muted;
	// New sounds stream from their file instead of decoding it whole.
	extern bool streamsByDefault;
	// Bytes per stream buffer.
	extern std::uint64_t bufferSize;
	// Stream buffers per sound.
	extern std::uint8_t buffers;

	namespace volumes {
		extern float bgm;
		extern float sfx;
		extern float voice;
	}
}
