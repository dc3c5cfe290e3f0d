#pragma once

#include <zy/ext/json/value.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/vector.h>

namespace ext::player {
	// The camera's projection from its document object "camera": orthographic when "ortho" is
	// truthy (its box read from "settings"), else perspective from "settings" "fov" (degrees),
	// "clip" (near, far) and "size" (for the aspect). `aspect`, when above 0, replaces the aspect
	// of the perspective (a resized window's); the orthographic box keeps its own.
	pod::Matrix4f projection(const ext::json::Value& camera, float aspect = 0);
	// Whether the document asks for an orthographic camera.
	bool orthographic(const ext::json::Value& camera);
}
