/*
 * Turns the loosely typed shadow settings of a light document into numbers a camera and a render
 * target can use. Unusable clip planes and angles are replaced by defaults, while a map size the
 * device cannot hold is refused as (0, 0), which the caller has to check. The angle and planes go
 * on into projection, together with the aspect of the accepted size.
 */
#include "shadow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <zy/utils/io/log.h>
#include <zy/utils/math/quaternion.h>

namespace {
	// Sizes past this are not sizes (1e9 and the like) and cannot be pixels.
	std::uint32_t pixelsOf(const ext::json::Value& value, std::uint32_t fallback) {
		// Only a value that is not a number takes the fallback. A number below 1 or not finite
		// gives 0, which mapSize refuses, and fractions are cut: 512.9 gives 512.
		if (!value.is_number()) return fallback;
		const double number = value.get<double>();
		if (!std::isfinite(number) || number < 1) return 0;
		// Converting a double beyond the target's range is undefined in C++, so the value is
		// capped before the cast.
		return number >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
																			 : static_cast<std::uint32_t>(number);
	}
}

const std::array<pod::Vector<float, 4>, 6>& ext::lightshadow::rotations() {
	static const std::array<pod::Vector<float, 4>, 6> table = [] {
		const float quarter = 1.5707964f, threeQuarters = 4.712389f, half = 3.1415927f;
		const pod::Vector<float, 3> y{0, 1, 0}, x{1, 0, 0};
		return std::array<pod::Vector<float, 4>, 6>{zy::quaternion::axisAngle(y, quarter), zy::quaternion::axisAngle(y, threeQuarters),
			zy::quaternion::axisAngle(x, threeQuarters), zy::quaternion::axisAngle(x, quarter), zy::quaternion::axisAngle(y, 0.0f),
			zy::quaternion::axisAngle(y, half)};
	}();
	return table;
}

pod::Vector<float, 2> ext::lightshadow::clipPlanes(const ext::json::Value& radius) {
	pod::Vector<float, 2> planes{0.001f, 32.0f};
	if (radius.is_array()) {
		if (radius.size() > 0 && radius[0].is_number()) planes.x = radius[0].get<float>();
		if (radius.size() > 1 && radius[1].is_number()) planes.y = radius[1].get<float>();
	}
	// Written as a negated comparison so that NaN is caught as well.
	if (!(planes.x > 0) || !std::isfinite(planes.x)) {
		ZY_LOG_WARNING("Light near plane {} is not above 0: 0.001 is used", planes.x);
		planes.x = 0.001f;
	}
	// A radius of [50] sets only the near plane; 50 lies beyond the default far of 32, so the far
	// plane becomes 2048.
	if (!std::isfinite(planes.y) || planes.x > planes.y) planes.y = 2048.0f;
	return planes;
}

float ext::lightshadow::fieldOfView(const ext::json::Value& fov) {
	if (fov.is_number()) {
		const float radians = fov.get<float>() * 0.017453292f;
		// The open range keeps projection from dividing by a zero tangent: 200 degrees is about
		// 3.49 radians and falls back to a quarter turn.
		if (radians > 0 && radians < 3.1415926f) return radians;
		ZY_LOG_WARNING("Light field of view {} is not between 0 and 180 degrees: 90 is used", fov.get<float>());
	}
	return 1.5707964f;
}

pod::Vector<std::uint32_t, 2> ext::lightshadow::mapSize(const ext::json::Value& resolution, bool cube, pod::Vector<std::uint32_t, 2> renderer,
	const DeviceLimits& limits, const std::string& light) {
	pod::Vector<std::uint32_t, 2> size = renderer;
	if (resolution.is_number()) {
		size.x = size.y = pixelsOf(resolution, renderer.x);
	} else if (resolution.is_array()) {
		// With a renderer of 1920 x 1080, [1024] gives 1024 x 1080, and for a cube 1080 x 1080.
		size.x = pixelsOf(resolution.size() > 0 ? resolution[0] : ext::json::Value(), renderer.x);
		size.y = pixelsOf(resolution.size() > 1 ? resolution[1] : ext::json::Value(), renderer.y);
	}
	if (cube && size.x != size.y) {
		const std::uint32_t side = std::max(size.x, size.y);
		if (!resolution.is_null()) ZY_LOG_WARNING("Light {}: a point light's shadow map is a cube of square faces: {} x {} becomes {} x {}", light, size.x, size.y, side, side);
		size.x = size.y = side;
	}
	const std::uint64_t layers = cube ? 6 : 1;
	const std::uint32_t most = cube ? limits.maxDimensionCube : limits.maxDimension2D;
	// The first factor is widened so the product is formed in 64 bits: a cube of 16384 at 4 bytes
	// a texel takes 6442450944 bytes, more than 32 bits hold.
	const std::uint64_t bytes = std::uint64_t(size.x) * size.y * layers * limits.bytesPerTexel;
	const bool tooWide = size.x == 0 || size.y == 0 || size.x > most || size.y > most;
	if (tooWide || bytes > limits.heapBytes) {
		ZY_LOG_ERROR("Light {}: a {} x {} shadow map ({} layers) exceeds what the device holds ({} pixels a side, {} bytes of memory): no shadow",
			light, size.x, size.y, layers, most, limits.heapBytes);
		return {0, 0};
	}
	return size;
}

pod::Matrix4f ext::lightshadow::projection(float fov, float aspect, float near, float far, bool reversedInfinite) {
	pod::Matrix4f m{};
	if (reversedInfinite) {
		// Depth comes out as near / z: 1 at the near plane, falling towards 0 with distance. The
		// far plane plays no part.
		const float f = 1.0f / std::tan(fov / 2.0f);
		m[0] = f / aspect;
		m[5] = -f;
		m[10] = 0.0f;
		m[11] = 1.0f;
		m[14] = near;
	} else {
		const float t = std::tan(fov / 2.0f);
		m[0] = 1.0f / (aspect * t);
		m[5] = -1.0f / t;
		m[10] = (-near - far) / (near - far);
		m[11] = 1.0f;
		m[14] = 2.0f * near * far / (near - far);
	}
	return m;
}

std::string ext::lightshadow::modeName(std::uint64_t uid) { return "RT:" + std::to_string(uid); }
