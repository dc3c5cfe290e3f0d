#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <zy/ext/json/value.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

// The shadow camera of a light: what its document asks for, brought within what the device and
// the projection can take. Pure functions: nothing here touches an entity or the GPU.
namespace ext::lightshadow {
	// The orientation of eye i of a point light's camera: eye i renders cube layer i, so it looks
	// along the cube face i of the sampler's order (+X, -X, +Y, -Y, +Z, -Z).
	const std::array<pod::Vector<float, 4>, 6>& rotations();

	// Near and far planes from light.radius: default (0.001, 32); a near beyond the far makes the
	// far 2048; a near not above 0 (a degenerate projection) becomes 0.001 with a WARNING.
	pod::Vector<float, 2> clipPlanes(const ext::json::Value& radius);

	// Field of view in radians from light.fov in degrees; a quarter turn when it is not a number.
	float fieldOfView(const ext::json::Value& fov);

	struct DeviceLimits {
		std::uint32_t maxDimension2D = 16384;
		std::uint32_t maxDimensionCube = 16384;
		std::uint64_t heapBytes = ~std::uint64_t(0); // the largest device-local heap
		std::uint32_t bytesPerTexel = 4;
	};

	// The map size from light.resolution: a number is a square, an array (width, height) takes the
	// renderer's size for missing entries, anything else the renderer's size. A cube (a point light)
	// needs square faces: the larger side, with a WARNING when the document asked otherwise. A map
	// the device cannot hold is refused with an ERROR: (0, 0) then, and the light casts no shadow.
	pod::Vector<std::uint32_t, 2> mapSize(const ext::json::Value& resolution, bool cube, pod::Vector<std::uint32_t, 2> renderer,
		const DeviceLimits& limits, const std::string& light);

	// The light camera's projection (column-major), in the depth convention chosen at start-up.
	pod::Matrix4f projection(float fov, float aspect, float near, float far, bool reversedInfinite);

	// The render mode of a light's shadow map: "RT:" and the uid in unsigned decimal.
	std::string modeName(std::uint64_t uid);
}
