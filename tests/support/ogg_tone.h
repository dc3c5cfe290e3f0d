#pragma once

#include <string>

namespace test {
	// The bytes of an Ogg Vorbis file holding a sine tone (the same on every channel).
	std::string oggTone(int channels, int rate, double seconds, double frequency = 440.0);
}
