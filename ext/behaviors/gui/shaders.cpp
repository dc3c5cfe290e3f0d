/*
 * Settles what an element is drawn with: the shader files, chosen from the base pair, the scene's
 * suffix and the element's own strings, and the eye count written into the vertex shader's
 * constants.
 */
#include "shaders.h"

#include "../../../engine/src/engine/object/load/document.h"

#include <cstdint>
#include <cstring>

#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>

std::string ext::gui::shaderSuffix(const ext::json::Value& scene) {
	using zy::document::member;
	return member(member(member(scene, "shaders"), "gui"), "suffix").as<std::string>();
}

ext::gui::ShaderPaths ext::gui::shaderPaths(const ext::json::Value& element, const std::string& suffix, const std::string& root) {
	ShaderPaths paths{zy::io::join(root, "shaders/gui/base/vert.spv"), zy::io::join(root, "shaders/gui/base/frag.spv")};
	const auto& shaders = zy::document::member(element, "shaders");
	const auto& vertex = zy::document::member(shaders, "vertex");
	const auto& fragment = zy::document::member(shaders, "fragment");
	// The element's strings are used as written, without joining them to the root.
	if (vertex.is_string()) paths.vertex = vertex.get<std::string>();
	// The suffix counts only when the element names no fragment shader, and it never changes the
	// vertex path.
	if (fragment.is_string()) paths.fragment = fragment.get<std::string>();
	else if (!suffix.empty()) paths.fragment = zy::io::join(root, "shaders/gui/") + suffix + ".base/frag.spv";
	return paths;
}

bool ext::gui::setEyeCount(zy::PointeredUserdata& constants, const std::string& shader) {
	// Checked first because the copy below writes exactly four bytes.
	if (constants.size() != sizeof(std::uint32_t) || !constants.initialized()) {
		ZY_LOG_ERROR("GUI vertex shader {} has {} bytes of specialization constants, not one 32-bit value: its own are kept", shader, constants.size());
		return false;
	}
	const std::uint32_t eyes = 6;
	std::memcpy(constants.data().data, &eyes, sizeof(eyes));
	return true;
}
