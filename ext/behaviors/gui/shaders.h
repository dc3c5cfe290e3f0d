#pragma once

#include <string>

#include <zy/ext/json/value.h>
#include <zy/utils/userdata/pointered.h>

namespace ext::gui {
	struct ShaderPaths {
		std::string vertex;
		std::string fragment;
	};

	// The string at "shaders"."gui"."suffix" of a scene's document, or empty.
	std::string shaderSuffix(const ext::json::Value& scene);
	// An element's shader files under the data root: "/shaders/gui/base/vert.spv" and
	// "/shaders/gui/base/frag.spv", or the suffix's fragment shader "/shaders/gui/<suffix>.base/frag.spv";
	// the element's own "shaders"."vertex" and "shaders"."fragment" strings replace them.
	ShaderPaths shaderPaths(const ext::json::Value& element, const std::string& suffix, const std::string& root);

	// An element's vertex shader draws one of six eyes: its first specialization constant is
	// set to 6. Constants that are not one 32-bit value are the shader's own business: kept, after
	// one ERROR naming the shader. True when the count was set.
	bool setEyeCount(zy::PointeredUserdata& constants, const std::string& shader);
}
