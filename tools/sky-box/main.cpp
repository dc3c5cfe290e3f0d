// Writes the six faces of a sky box, one continuous sky: a pale horizon deepening to blue at the
// zenith, and a darker ground below the horizon that fades down to earth. Every texel takes the
// colour of the direction through its centre, so faces meet without a seam.
//   sky-box <folder> [face size = 64]
// writes front.png, back.png, up.png, down.png, right.png and left.png into the folder: the
// faces the scene behavior reads (textures/skybox under the data root), in cube layer order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zy/utils/image/image.h>

namespace {
	using Colour = std::array<float, 3>;

	constexpr Colour zenith{58, 110, 196};
	constexpr Colour horizonSky{196, 218, 236};
	constexpr Colour horizonGround{110, 108, 94};
	constexpr Colour ground{66, 64, 54};
	// Half the angle (as a sine) over which sky and ground blend at the horizon.
	constexpr float horizonBlend = 0.01f;
	// How far below the horizon (as a sine) the ground reaches its darkest.
	constexpr float groundDepth = 0.25f;

	Colour mix(const Colour& a, const Colour& b, float t) {
		return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
	}

	// The colour seen along a direction of elevation `e`, the sine of its angle above the horizon.
	Colour sky(float e) {
		const float up = std::clamp(e, 0.0f, 1.0f);
		// The sky changes most just above the horizon and little near the zenith.
		const Colour above = mix(horizonSky, zenith, 1 - (1 - up) * (1 - up) * (1 - up));
		const Colour below = mix(horizonGround, ground, std::clamp(-e / groundDepth, 0.0f, 1.0f));
		const float t = std::clamp((e + horizonBlend) / (2 * horizonBlend), 0.0f, 1.0f);
		return mix(below, above, t * t * (3 - 2 * t));
	}

	// The faces in cube layer order (+X, -X, +Y, -Y, +Z, -Z), and the direction in cube space
	// through the point (u, v) of a face, both from -1 to 1, u to the right and v down the image.
	struct Face {
		const char* name;
		std::array<float, 3> (*direction)(float u, float v);
	};
	constexpr std::array<Face, 6> faces{{
		{"front", [](float u, float v) { return std::array<float, 3>{1, -v, -u}; }},
		{"back", [](float u, float v) { return std::array<float, 3>{-1, -v, u}; }},
		{"up", [](float u, float v) { return std::array<float, 3>{u, 1, v}; }},
		{"down", [](float u, float v) { return std::array<float, 3>{u, -1, -v}; }},
		{"right", [](float u, float v) { return std::array<float, 3>{u, -v, 1}; }},
		{"left", [](float u, float v) { return std::array<float, 3>{-u, -v, -1}; }},
	}};
}

int main(int argc, char** argv) {
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s <folder> [face size]\n", argv[0]);
		return 2;
	}
	const std::string folder = argv[1];
	const long size = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 64;
	if (size < 1 || size > 4096) {
		std::fprintf(stderr, "%s: the face size must be 1 to 4096 pixels\n", argv[0]);
		return 2;
	}
	const auto side = static_cast<std::size_t>(size);
	for (const auto& face : faces) {
		zy::Image::container_t pixels;
		pixels.reserve(side * side * 4);
		for (std::size_t y = 0; y < side; ++y)
			for (std::size_t x = 0; x < side; ++x) {
				const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(side) * 2 - 1;
				const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(side) * 2 - 1;
				// The lighting pass looks the sky up with the world direction's x and z swapped,
				// which leaves the height, all the sky depends on, as it is.
				const auto d = face.direction(u, v);
				const Colour colour = sky(d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
				for (const float channel : colour) pixels.push_back(static_cast<unsigned char>(std::lround(std::clamp(channel, 0.0f, 255.0f))));
				pixels.push_back(255);
			}
		zy::Image image;
		image.loadFromBuffer(pixels, {static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side)}, 8, 4);
		const std::string path = folder + "/" + face.name + ".png";
		if (!image.save(path)) {
			std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
			return 1;
		}
	}
	return 0;
}
