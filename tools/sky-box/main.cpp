// Writes the six faces of a sky box, one continuous sky: a pale horizon deepening to blue at the
// zenith over the ground below the horizon. Every texel takes the colour of the direction through
// its centre, so faces meet without a seam.
//   sky-box <folder> [face size = 64] [ground image [light = 1,1,1]]
// writes front.png, back.png, up.png, down.png, right.png and left.png into the folder: the
// faces the scene behavior reads (textures/skybox under the data root), in cube layer order.
// Below the horizon: without a ground image, a darker ground that fades down to earth. With one,
// the colour a region's ground of that image shows far off: its mean colour under `light` (the
// scene's ambient light, all that reaches ground beyond the lamps), one colour down to the
// nadir, so that where the region's chunks end the ground seems to run on to the horizon.
//   sky-box data/textures/skybox 128 data/textures/ground.png 0.3,0.32,0.36
// makes the sample's.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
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

	// The colour seen along a direction of elevation `e`, the sine of its angle above the horizon;
	// below it `far` when given.
	Colour sky(float e, const std::optional<Colour>& far) {
		const float up = std::clamp(e, 0.0f, 1.0f);
		// The sky changes most just above the horizon and little near the zenith.
		const Colour above = mix(horizonSky, zenith, 1 - (1 - up) * (1 - up) * (1 - up));
		const Colour below = far ? *far : mix(horizonGround, ground, std::clamp(-e / groundDepth, 0.0f, 1.0f));
		const float t = std::clamp((e + horizonBlend) / (2 * horizonBlend), 0.0f, 1.0f);
		return mix(below, above, t * t * (3 - 2 * t));
	}

	// "r,g,b" as three numbers.
	std::optional<Colour> parseLight(const std::string& text) {
		Colour light{};
		std::istringstream in(text);
		char comma = 0;
		if (!(in >> light[0] >> comma) || comma != ',' || !(in >> light[1] >> comma) || comma != ',' || !(in >> light[2]) || !(in >> std::ws).eof())
			return std::nullopt;
		return light;
	}

	// The mean colour of an image, each channel scaled by `light`.
	std::optional<Colour> meanUnder(const std::string& path, const Colour& light) {
		zy::Image image;
		if (!image.open(path) || image.getChannels() < 3) return std::nullopt;
		const auto& pixels = image.getPixels();
		const std::size_t channels = image.getChannels(), count = pixels.size() / channels;
		if (count == 0) return std::nullopt;
		std::array<double, 3> sum{};
		for (std::size_t i = 0; i < count; ++i)
			for (std::size_t c = 0; c < 3; ++c) sum[c] += pixels[i * channels + c];
		Colour mean{};
		for (std::size_t c = 0; c < 3; ++c) mean[c] = static_cast<float>(sum[c] / static_cast<double>(count)) * light[c];
		return mean;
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
		std::fprintf(stderr, "usage: %s <folder> [face size] [ground image [light r,g,b]]\n", argv[0]);
		return 2;
	}
	const std::string folder = argv[1];
	const long size = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 64;
	if (size < 1 || size > 4096) {
		std::fprintf(stderr, "%s: the face size must be 1 to 4096 pixels\n", argv[0]);
		return 2;
	}
	std::optional<Colour> far;
	if (argc > 3) {
		const auto light = argc > 4 ? parseLight(argv[4]) : std::optional<Colour>(Colour{1, 1, 1});
		if (!light) {
			std::fprintf(stderr, "%s: the light must be three numbers, r,g,b\n", argv[0]);
			return 2;
		}
		far = meanUnder(argv[3], *light);
		if (!far) {
			std::fprintf(stderr, "%s: cannot read the ground image %s\n", argv[0], argv[3]);
			return 1;
		}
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
				const Colour colour = sky(d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), far);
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
