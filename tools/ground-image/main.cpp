// Writes the sample's ground image: grass of light and dark tufts with mossy spots and a fine
// grain. A region lays one copy of it on every chunk, edge to edge, so every pattern in it repeats
// a whole number of times across the image: its last row runs on into its first and its last
// column into its first, and the chunks meet without a seam.
//   ground-image <file> [size = 128]
// writes a size x size PNG (textures/ground.png under the data root).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zy/utils/image/image.h>

namespace {
	using Colour = std::array<float, 3>;

	constexpr Colour darkGrass{44, 94, 32};
	constexpr Colour lightGrass{86, 150, 60};
	constexpr Colour moss{60, 98, 36};

	Colour mix(const Colour& a, const Colour& b, float t) {
		return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
	}

	// A fixed hash of a lattice point and a layer: the same picture on every machine.
	float hash(std::uint32_t x, std::uint32_t y, std::uint32_t layer) {
		std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ layer * 0xcb1ab31fu;
		h ^= h >> 16;
		h *= 0x7feb352du;
		h ^= h >> 15;
		h *= 0x846ca68bu;
		h ^= h >> 16;
		return static_cast<float>(h >> 8) / static_cast<float>(1u << 24);
	}

	// Smooth noise of `cells` lattice cells across the image, the lattice wrapped at its edge so
	// that it tiles; u and v from 0 to 1.
	float noise(float u, float v, std::uint32_t cells, std::uint32_t layer) {
		const float x = u * static_cast<float>(cells), y = v * static_cast<float>(cells);
		const float fx = std::floor(x), fy = std::floor(y);
		const auto x0 = static_cast<std::uint32_t>(fx) % cells, y0 = static_cast<std::uint32_t>(fy) % cells;
		const std::uint32_t x1 = (x0 + 1) % cells, y1 = (y0 + 1) % cells;
		const auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
		const float sx = fade(x - fx), sy = fade(y - fy);
		const float top = hash(x0, y0, layer) + (hash(x1, y0, layer) - hash(x0, y0, layer)) * sx;
		const float bottom = hash(x0, y1, layer) + (hash(x1, y1, layer) - hash(x0, y1, layer)) * sx;
		return top + (bottom - top) * sy;
	}

	// Octaves from `cells` cells across, each twice as fine and half as strong; 0 to 1.
	float layered(float u, float v, std::uint32_t cells, int octaves, std::uint32_t layer) {
		float sum = 0, weight = 0, amplitude = 1;
		for (int i = 0; i < octaves; ++i, cells *= 2, amplitude /= 2) {
			sum += noise(u, v, cells, layer + static_cast<std::uint32_t>(i)) * amplitude;
			weight += amplitude;
		}
		return sum / weight;
	}

	float smoothstep(float edge0, float edge1, float x) {
		const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
		return t * t * (3 - 2 * t);
	}
}

int main(int argc, char** argv) {
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s <file> [size]\n", argv[0]);
		return 2;
	}
	const std::string path = argv[1];
	const long size = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 128;
	if (size < 8 || size > 4096) {
		std::fprintf(stderr, "%s: the size must be 8 to 4096 pixels\n", argv[0]);
		return 2;
	}
	const auto side = static_cast<std::uint32_t>(size);
	zy::Image::container_t pixels;
	pixels.reserve(std::size_t{side} * side * 4);
	for (std::uint32_t y = 0; y < side; ++y)
		for (std::uint32_t x = 0; x < side; ++x) {
			const float u = static_cast<float>(x) / static_cast<float>(side), v = static_cast<float>(y) / static_cast<float>(side);
			// Light and dark grass in tufts a metre or two wide (on a 32 m chunk), with mossy spots
			// here and there. Nothing larger stands out: seen from afar, where many texels make a
			// pixel, the ground is one even colour.
			Colour colour = mix(darkGrass, lightGrass, smoothstep(0.25f, 0.75f, layered(u, v, 16, 3, 0)));
			colour = mix(colour, moss, 0.6f * smoothstep(0.6f, 0.8f, layered(u, v, 8, 2, 10)));
			// A grain of single blades, brighter or darker by up to a tenth.
			const float grain = 0.9f + 0.2f * hash(x, y, 20);
			for (const float channel : colour) pixels.push_back(static_cast<unsigned char>(std::lround(std::clamp(channel * grain, 0.0f, 255.0f))));
			pixels.push_back(255);
		}
	zy::Image image;
	image.loadFromBuffer(pixels, {side, side}, 8, 4);
	if (!image.save(path)) {
		std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
		return 1;
	}
	return 0;
}
