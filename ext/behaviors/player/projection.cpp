/*
 * Builds the camera matrix afresh from the document on each call and keeps no state. The
 * orthographic flag is tested first and picks the path: the box alone, or a field of view, clip
 * planes and an aspect taken from the caller or else worked out from the settings.
 */
#include "projection.h"

#include "../../../engine/src/engine/object/load/document.h"

#include <ext/main/main.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/utils/math/vector/json.h>

namespace {
	using Json = ext::json::Value;
	using zy::document::member;

	constexpr float degrees = 0.017453292f;
	// 120 degrees.
	constexpr float defaultFov = 2.0943952f;

	float numberOr(const Json& value, float fallback) { return value.is_number() ? value.as<float>() : fallback; }

	pod::Matrix4f orthographicBox(const Json& settings) {
		const float left = numberOr(member(settings, "left"), 0), right = numberOr(member(settings, "right"), 0);
		const float bottom = numberOr(member(settings, "bottom"), 0), top = numberOr(member(settings, "top"), 0);
		const float near = numberOr(member(settings, "near"), 0), far = numberOr(member(settings, "far"), 0);
		pod::Matrix4f m = zy::matrix::identity();
		// The scale here and the offset in m[12] map left to -1 and right to 1: for -10 and 30
		// they are 0.05 and -0.5. Opposite sides must differ, since their difference is the
		// divisor.
		m[0] = 2 / (right - left);
		m[5] = 2 / (top - bottom);
		m[10] = -2 / (near - far);
		m[12] = -(left + right) / (right - left);
		m[13] = -(bottom + top) / (top - bottom);
		m[14] = -(near + far) / (near - far);
		return m;
	}

	float documentAspect(const Json& settings) {
		namespace vk = ext::vulkan::settings;
		const auto size = zy::vector::decode(member(settings, "size"), pod::Vector2ui{vk::width, vk::height});
		// A 0 in either entry passes the choice on to the configured window. Without the casts
		// 1920 by 1080 would divide to 1.
		if (size.x != 0 && size.y != 0) return static_cast<float>(size.x) / static_cast<float>(size.y);
		const auto window = zy::vector::decode(member(member(std::as_const(ext::config), "window"), "size"), pod::Vector2f{0, 0});
		return window.x / window.y;
	}
}

bool ext::player::orthographic(const Json& camera) { return member(camera, "ortho").as<bool>(); }

pod::Matrix4f ext::player::projection(const Json& camera, float aspect) {
	const Json& settings = member(camera, "settings");
	if (orthographic(camera)) return orthographicBox(settings);
	const Json& fov = member(settings, "fov");
	// Only the document's number is in degrees; the default is already in radians.
	const float angle = fov.is_number() ? fov.as<float>() * degrees : defaultFov;
	const auto clip = zy::vector::decode(member(settings, "clip"), pod::Vector2f{0.1f, 64.0f});
	return zy::matrix::perspective(angle, aspect > 0 ? aspect : documentAspect(settings), clip.x, clip.y);
}
