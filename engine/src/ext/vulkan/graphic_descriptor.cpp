/*
 * Gives a graphic's fixed pipeline state a 64-bit hash and reads part of that state from JSON. The
 * hash is the key under which a graphic's pipelines are looked up, so a state changed by parsing
 * leads to another pipeline entry.
 */
#include <zy/ext/vulkan/graphic_descriptor.h>

#include <functional>

namespace {
	// Order matters, since the seed is shifted into itself at each step. The constant makes zeros
	// count too: a seed of 0 with value 0 becomes 0x9e3779b9.
	void combineHash(std::uint64_t& seed, std::uint64_t value) {
		seed ^= value + 0x9e3779b9u + (seed << 6) + (seed >> 2);
	}
	std::uint64_t valueHash(const std::string& text) { return std::hash<std::string>{}(text); }
	// +0 and -0 are one value.
	std::uint64_t valueHash(float number) { return number == 0.0f ? 0 : std::hash<float>{}(number); }

	float biasFactor(const ext::json::Value& value) { return value.is_number() ? value.as<float>() : 0.0f; }
}

// Mesh counts do not enter the hash: a changed vertex count still finds the same pipeline.
std::uint64_t ext::vulkan::GraphicDescriptor::hash() const {
	std::uint64_t seed = 0;
	combineHash(seed, subpass);
	combineHash(seed, valueHash(renderMode));
	combineHash(seed, valueHash(pipeline));
	combineHash(seed, static_cast<std::uint64_t>(topology));
	combineHash(seed, static_cast<std::uint64_t>(cullMode));
	combineHash(seed, static_cast<std::uint64_t>(polygonMode));
	combineHash(seed, valueHash(lineWidth));
	combineHash(seed, static_cast<std::uint64_t>(frontFace));
	combineHash(seed, depth.test);
	combineHash(seed, depth.write);
	combineHash(seed, static_cast<std::uint64_t>(depth.operation));
	combineHash(seed, depth.bias.enable);
	combineHash(seed, valueHash(depth.bias.constant));
	combineHash(seed, valueHash(depth.bias.slope));
	combineHash(seed, valueHash(depth.bias.clamp));
	return seed;
}

// Absent keys, wrong types and unknown words leave the current value as it is.
void ext::vulkan::GraphicDescriptor::parse(ext::json::Value& json) {
	if (!json.is_object()) return;
	if (const auto& face = json["front face"]; face.is_string()) {
		const auto& text = face.get_ref<const std::string&>();
		if (text == "ccw") frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
		else if (text == "cw") frontFace = VK_FRONT_FACE_CLOCKWISE;
	}
	if (const auto& cull = json["cull mode"]; cull.is_string()) {
		const auto& text = cull.get_ref<const std::string&>();
		if (text == "back") cullMode = VK_CULL_MODE_BACK_BIT;
		else if (text == "front") cullMode = VK_CULL_MODE_FRONT_BIT;
		else if (text == "none") cullMode = VK_CULL_MODE_NONE;
		else if (text == "both") cullMode = VK_CULL_MODE_FRONT_AND_BACK;
	}
	if (auto& bias = json["depth bias"]; bias.is_object()) {
		// Any object switches the bias on and sets all three factors: {"constant": 1.25} gives
		// constant 1.25, slope 0 and clamp 0.
		depth.bias.enable = true;
		depth.bias.constant = biasFactor(bias["constant"]);
		depth.bias.slope = biasFactor(bias["slope"]);
		depth.bias.clamp = biasFactor(bias["clamp"]);
	}
}
