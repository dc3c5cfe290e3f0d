#pragma once
// The words of the lighting pass's scene block ("UBO", 1088 bytes std140) that the renderer
// tests set: identity matrices for eye 0, its position, the ambient light, the exposure and the
// bloom threshold; everything else zero.

#include <cstdint>
#include <cstring>
#include <vector>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

namespace test {
	inline std::vector<std::uint8_t> sceneBlock(float ambient, float exposure, float bloomThreshold = 1e9f) {
		std::vector<std::uint8_t> block(1088, 0);
		const auto put = [&](std::size_t offset, const auto& value) { std::memcpy(block.data() + offset, &value, sizeof(value)); };
		pod::Matrix4f identity{};
		for (unsigned char i = 0; i < 16; i += 5) identity[i] = 1.0f;
		for (std::size_t matrix = 0; matrix < 6; ++matrix) put(64 * matrix, identity); // eye 0: every matrix
		put(384, pod::Vector<float, 4>{0, 0, -1, 1});                                // eye position
		put(848, pod::Vector<float, 3>{ambient, ambient, ambient});
		put(944, exposure);
		put(952, bloomThreshold);
		return block;
	}
}
