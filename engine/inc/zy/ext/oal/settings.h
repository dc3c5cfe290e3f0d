#pragma once

#include <atomic>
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
	// Most bytes of samples one sound decoded whole may take (engine.limits."decoded sound"): a
	// small file can decode to gigabytes. Longer sounds are streamed.
	extern std::atomic<std::uint64_t> maxDecodedBytes;
	// The sample rates a sound may have, in Hz.
	inline constexpr std::int64_t lowestRate = 8000;
	inline constexpr std::int64_t highestRate = 192000;

	namespace volumes {
		extern float bgm;
		extern float sfx;
		extern float voice;
	}
}
