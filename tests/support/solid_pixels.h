#pragma once
// The pixels of a picture in one colour, four 8-bit channels per texel.

#include <array>
#include <cstdint>
#include <vector>

namespace test {
	inline std::vector<std::uint8_t> solidPixels(int texels, std::array<std::uint8_t, 4> colour) {
		std::vector<std::uint8_t> pixels(std::size_t(texels) * 4);
		for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = colour[i % 4];
		return pixels;
	}
}
