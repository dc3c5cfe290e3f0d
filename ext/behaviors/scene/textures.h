#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/json/value.h>
#include <zy/utils/math/perlin.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	class Entity;
}

// The scene's noise volume and sky box.
namespace ext::scenebehavior {
	struct NoiseSettings {
		double amplitude = 1.5;
		pod::Vector<std::uint32_t, 3> size{64, 64, 64};
		pod::Vector<double, 3> coefficients{3, 3, 3};
	};
	// The scene document's "noise". A size with a zero, past `largest` on a side or with more
	// texels than `texels` is refused with an ERROR and 64 x 64 x 64 taken instead.
	NoiseSettings noiseSettings(const ext::json::Value& noise, std::uint32_t largest, std::uint64_t texels);
	// One byte per texel, x fastest, then y, then z.
	zy::stl::vector<std::uint8_t> noiseBytes(const zy::PerlinNoise& noise, const NoiseSettings& settings);

	// The six face names in cube-layer order.
	extern const char* const skyBoxFaces[6];
	// The pattern with every "%d" replaced by the face name.
	std::string skyBoxFace(const std::string& pattern, const std::string& face);

	// Set-up steps of the scene behavior: the noise volume and the sky box of the scene's
	// textures (nothing without a device), and their release.
	void buildNoise(zy::Entity& scene);
	void buildSkyBox(zy::Entity& scene);
	void releaseTextures(zy::Entity& scene);
}
