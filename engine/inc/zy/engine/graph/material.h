#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

// Surface and light records of a scene graph. Shaders read them byte for byte from the
// storage buffers, so their layouts (reserved words included) are fixed.
namespace pod {
	struct Material {
		pod::Vector<float, 4> base{0, 0, 0, 0};      // base colour factor
		pod::Vector<float, 4> emissive{0, 0, 0, 0};
		float fMetallic = 0;
		float fRoughness = 0;
		float fOcclusion = 0;
		float fAlphaCutoff = 1.0f;
		// Texture indices (graph-local once read, storage indices once processed); -1 = none.
		std::int32_t iAlbedo = -1;
		std::int32_t iNormal = -1;
		std::int32_t iEmissive = -1;
		std::int32_t iOcclusion = -1;
		std::int32_t iMetallicRoughness = -1;
		std::int32_t reserved0 = -1;
		std::int32_t reserved1 = -1;
		std::int32_t modeAlpha = -1; // 0 opaque, 1 blend, 2 mask, -1 not set
	};

	struct Texture {
		std::int32_t index = -1;   // image sampled (the atlas image when there is one); -1 = none
		std::int32_t sampler = -1; // -1 = the default sampler
		std::int32_t remap = -1;   // a further texture index carried along; -1 = none
		float blend = 0;
		// The part of the image used, in texture coordinates: minimum (x, y), maximum (z, w).
		pod::Vector<float, 4> lerp{0, 0, 1, 1};
	};

	struct Light {
		pod::Matrix<float, 4, 4> view{};       // one eye of the shadow camera
		pod::Matrix<float, 4, 4> projection{};
		pod::Vector<float, 3> position{0, 0, 0};
		float range = 0;
		pod::Vector<float, 3> color{0, 0, 0};
		float intensity = 0;
		std::int32_t type = 0;     // 1 point, 2 spot; negative for a dynamic light of that kind
		std::int32_t mapType = 0;  // 0 none or per-view 2-D maps, 1 one cube map, 2 six 2-D maps from a cube target
		std::int32_t mapIndex = -1; // first shadow texture; -1 = none
		float bias = 0;
	};

	static_assert(offsetof(Material, base) == 0 && offsetof(Material, emissive) == 16);
	static_assert(offsetof(Material, fMetallic) == 32 && offsetof(Material, fAlphaCutoff) == 44);
	static_assert(offsetof(Material, iAlbedo) == 48 && offsetof(Material, iMetallicRoughness) == 64);
	static_assert(offsetof(Material, reserved0) == 68 && offsetof(Material, modeAlpha) == 76 && sizeof(Material) == 80);
	static_assert(offsetof(Texture, index) == 0 && offsetof(Texture, remap) == 8 && offsetof(Texture, blend) == 12);
	static_assert(offsetof(Texture, lerp) == 16 && sizeof(Texture) == 32);
	static_assert(offsetof(Light, projection) == 64 && offsetof(Light, position) == 128 && offsetof(Light, range) == 140);
	static_assert(offsetof(Light, color) == 144 && offsetof(Light, intensity) == 156 && offsetof(Light, type) == 160);
	static_assert(offsetof(Light, mapIndex) == 168 && offsetof(Light, bias) == 172 && sizeof(Light) == 176);
	static_assert(std::is_trivially_copyable_v<Material> && std::is_trivially_copyable_v<Texture> && std::is_trivially_copyable_v<Light>);
}
