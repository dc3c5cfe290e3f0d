/*
 * Checks a pipeline descriptor on two counts: which of its fields its hash covers, and how JSON
 * overrides its state. The hash test starts each round from an untouched default, applies one
 * change and compares hashes, so a field belongs to the key just when changing it alone moves the
 * hash. The parse test runs JSON texts through parse() and compares front face, cull mode and
 * depth bias with a table. Pipelines are filed under this hash, so a field wrongly left out would
 * hand back a pipeline built for other state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <zy/ext/vulkan/graphic_descriptor.h>

#include "support/fuzz_seeds.h"

namespace {
	namespace vk = ext::vulkan;

	struct DescriptorChange {
		const char* field;
		std::function<void(vk::GraphicDescriptor&)> change;
	};
}

TEST(GraphicDescriptor, HashCoversTheKeyFieldsOnly) {
	const vk::GraphicDescriptor base;
	zy::Mesh::Attribute attribute;
	attribute.descriptor.name = "position";
	const std::vector<DescriptorChange> sameKey{
		{"width", [](auto& d) { d.width = 640; }},
		{"height", [](auto& d) { d.height = 480; }},
		{"views", [](auto& d) { d.views = 6; }},
		{"bindPoint", [](auto& d) { d.bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE; }},
		{"inputs", [&](auto& d) {
			 d.inputs.vertex.attributes.push_back(attribute);
			 d.inputs.index.count = 6;
			 d.inputs.indirect.interleaved = 3;
		 }},
		{"bufferOffset", [](auto& d) { d.bufferOffset = 4; }},
		{"invalid", [](auto& d) { d.invalid = true; }},
	};
	for (const auto& [field, change] : sameKey) {
		// A fresh copy per round keeps the changes apart, so a failure names the one field that
		// caused it.
		vk::GraphicDescriptor changed = base;
		change(changed);
		EXPECT_EQ(changed.hash(), base.hash()) << field;
	}

	// Each value has to differ from the field's default, or the hash would rightly stay the same
	// and the check would fail for the wrong reason.
	const std::vector<DescriptorChange> otherKey{
		{"subpass", [](auto& d) { d.subpass = 1; }},
		{"renderMode", [](auto& d) { d.renderMode = "Gui"; }},
		{"pipeline", [](auto& d) { d.pipeline = "culling"; }},
		{"topology", [](auto& d) { d.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; }},
		{"cullMode", [](auto& d) { d.cullMode = VK_CULL_MODE_NONE; }},
		{"polygonMode", [](auto& d) { d.polygonMode = VK_POLYGON_MODE_LINE; }},
		{"lineWidth", [](auto& d) { d.lineWidth = 2.0f; }},
		{"frontFace", [](auto& d) { d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE; }},
		{"depth.test", [](auto& d) { d.depth.test = false; }},
		{"depth.write", [](auto& d) { d.depth.write = false; }},
		{"depth.operation", [](auto& d) { d.depth.operation = VK_COMPARE_OP_LESS; }},
		{"depth.bias.enable", [](auto& d) { d.depth.bias.enable = true; }},
		{"depth.bias.constant", [](auto& d) { d.depth.bias.constant = 1.25f; }},
		{"depth.bias.slope", [](auto& d) { d.depth.bias.slope = 1.75f; }},
		{"depth.bias.clamp", [](auto& d) { d.depth.bias.clamp = 0.5f; }},
	};
	for (const auto& [field, change] : otherKey) {
		vk::GraphicDescriptor changed = base;
		change(changed);
		EXPECT_NE(changed.hash(), base.hash()) << field;
	}

	// The names are not interchangeable, and both zeros are one value.
	vk::GraphicDescriptor swapped = base, named = base;
	// The same word in two fields: a hash that merely ran the two names together would see "A"
	// both times.
	swapped.renderMode = "A";
	named.pipeline = "A";
	EXPECT_NE(swapped.hash(), named.hash());
	vk::GraphicDescriptor positive = base, negative = base;
	positive.depth.bias.slope = 0.0f;
	// -0.0f equals 0.0f but has another bit pattern, so hashing the raw bytes would split one
	// state into two keys.
	negative.depth.bias.slope = -0.0f;
	EXPECT_EQ(positive.hash(), negative.hash());
}

TEST(GraphicDescriptor, ParseOverridesOnlyWhatItKnows) {
	struct Case {
		const char* json;
		VkFrontFace frontFace;
		VkCullModeFlags cullMode;
		bool bias;
		float constant, slope, clamp;
	};
	const auto cw = VK_FRONT_FACE_CLOCKWISE;
	const VkCullModeFlags back = VK_CULL_MODE_BACK_BIT;
	const std::vector<Case> cases{
		{R"({})", cw, back, false, 0, 0, 0},
		{R"({"front face": "ccw", "cull mode": "none"})", VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_CULL_MODE_NONE, false, 0, 0, 0},
		{R"({"cull mode": "front"})", cw, VK_CULL_MODE_FRONT_BIT, false, 0, 0, 0},
		{R"({"cull mode": "both"})", cw, VK_CULL_MODE_FRONT_AND_BACK, false, 0, 0, 0},
		// Case matters, and unknown words or other types change nothing.
		{R"({"cull mode": "Back", "front face": "CCW"})", cw, back, false, 0, 0, 0},
		{R"({"cull mode": "sideways", "front face": 1})", cw, back, false, 0, 0, 0},
		{R"({"cull mode": ["none"], "depth bias": true})", cw, back, false, 0, 0, 0},
		{R"({"depth bias": {}})", cw, back, true, 0, 0, 0},
		{R"({"depth bias": {"constant": 1.5, "slope": -2, "clamp": 3}})", cw, back, true, 1.5f, -2.0f, 3.0f},
		{R"({"depth bias": {"constant": "1", "slope": null, "clamp": [1]}})", cw, back, true, 0, 0, 0},
	};
	for (const auto& c : cases) {
		zy::test::fuzzSeed("rendermodes", std::string(R"({"descriptor": )") + c.json + "}");
		vk::GraphicDescriptor descriptor;
		// Set by hand so that "unchanged" means a known value; the front face in the rows that
		// leave it alone is the descriptor's default.
		descriptor.cullMode = back;
		ext::json::Value json = ext::json::Value::parse(c.json);
		// parse() gets a named, mutable value because its lookups write into it, which the last
		// check of the round relies on.
		descriptor.parse(json);
		EXPECT_EQ(descriptor.frontFace, c.frontFace) << c.json;
		EXPECT_EQ(descriptor.cullMode, c.cullMode) << c.json;
		EXPECT_EQ(descriptor.depth.bias.enable, c.bias) << c.json;
		EXPECT_EQ(descriptor.depth.bias.constant, c.constant) << c.json;
		EXPECT_EQ(descriptor.depth.bias.slope, c.slope) << c.json;
		EXPECT_EQ(descriptor.depth.bias.clamp, c.clamp) << c.json;
		// Lookups leave absent keys behind as nulls.
		EXPECT_TRUE(json.contains("front face") && json.contains("cull mode") && json.contains("depth bias")) << c.json;
	}

	vk::GraphicDescriptor untouched;
	ext::json::Value notAnObject = ext::json::Value::parse("[1, 2]");
	// An array has no keys to look up. Equal hashes show that no key field moved, but they say
	// nothing of width, height or inputs, which the hash leaves out.
	untouched.parse(notAnObject);
	EXPECT_EQ(untouched.hash(), vk::GraphicDescriptor{}.hash());
}
