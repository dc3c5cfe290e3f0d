/*
 * Checks how a render target mode turns its JSON metadata into a list of blit shaders or a default
 * fragment shader, and how its type and subpass change the pipeline state of a bound descriptor.
 * Both tests run tables of cases through the functions, and the modes are only default-constructed
 * and given a few fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zy/ext/vulkan/rendermodes/rendertarget.h>

#include "support/fuzz_seeds.h"

namespace {
	namespace vk = ext::vulkan;
	using vk::rendertargetmode::BlitShader;
}

TEST(RenderTargetMode, BlitShadersFromTheMetadata) {
	const auto none = static_cast<VkShaderStageFlagBits>(0);
	struct Case {
		const char* json;
		std::vector<BlitShader> shaders;
		bool disabled, defaults;
	};
	// An array keeps its order, takes the stage from the suffix before .spv, and drops entries
	// that are neither string nor object, such as 3. An object comes out in key order, so
	// fragment, other, vertex; other names no stage and gets none. Only false disables the blit;
	// true, a string, a number or a missing key ask for the defaults.
	const std::vector<Case> cases{
		{R"({"shaders": ["/a/b.vert.spv", "/a/c.geom.spv", "/a/plain.spv", "noDots"]})",
			{{"/a/b.vert.spv", VK_SHADER_STAGE_VERTEX_BIT, ""}, {"/a/c.geom.spv", VK_SHADER_STAGE_GEOMETRY_BIT, ""}, {"/a/plain.spv", none, ""},
				{"noDots", none, ""}},
			false, false},
		{R"({"shaders": [{"filename": "/x.spv", "pipeline": "p", "type": "compute"}, {"type": "fragment"}, 3]})",
			{{"/x.spv", VK_SHADER_STAGE_COMPUTE_BIT, "p"}, {"", VK_SHADER_STAGE_FRAGMENT_BIT, ""}}, false, false},
		{R"({"shaders": {"vertex": "/v.spv", "fragment": {"filename": "/f.spv", "pipeline": "q"}, "other": "/o.spv"}})",
			{{"/f.spv", VK_SHADER_STAGE_FRAGMENT_BIT, "q"}, {"/o.spv", none, ""}, {"/v.spv", VK_SHADER_STAGE_VERTEX_BIT, ""}}, false, false},
		{R"({"shaders": false})", {}, true, false},
		{R"({"shaders": true})", {}, false, true},
		{R"({"shaders": "/one.spv"})", {}, false, true},
		{R"({"shaders": 4})", {}, false, true},
		{R"({})", {}, false, true},
	};
	for (const auto& c : cases) {
		zy::test::fuzzSeed("rendermodes", c.json);
		const ext::json::Value json = ext::json::Value::parse(c.json);
		const auto result = vk::rendertargetmode::blitShaders(json["shaders"]);
		EXPECT_EQ(std::vector<BlitShader>(result.shaders.begin(), result.shaders.end()), c.shaders) << c.json;
		EXPECT_EQ(result.disabled, c.disabled) << c.json;
		EXPECT_EQ(result.defaults, c.defaults) << c.json;
	}

	// The postProcess name counts only when it is a string: "grain" gives grain.frag.spv, while 1
	// falls back to the postProcess shader.
	EXPECT_EQ(vk::rendertargetmode::defaultFragmentShader(ext::json::Value::parse("{}"), false), "frag.spv");
	EXPECT_EQ(vk::rendertargetmode::defaultFragmentShader(ext::json::Value::parse("{}"), true), "postProcess.frag.spv");
	EXPECT_EQ(vk::rendertargetmode::defaultFragmentShader(ext::json::Value::parse(R"({"postProcess": "grain"})"), true), "grain.frag.spv");
	EXPECT_EQ(vk::rendertargetmode::defaultFragmentShader(ext::json::Value::parse(R"({"postProcess": 1})"), true), "postProcess.frag.spv");
}

TEST(RenderTargetMode, DepthAndVoxelModesBindWithoutCulling) {
	struct Case {
		const char* type;
		std::size_t subpass;
		VkCullModeFlags cull;
		bool depth;
	};
	const std::vector<Case> cases{
		{"depth", 0, VK_CULL_MODE_NONE, true},
		{"depth", 5, VK_CULL_MODE_NONE, true},
		{"vxgi", 0, VK_CULL_MODE_NONE, false},
		{"vxgi", 3, VK_CULL_MODE_BACK_BIT, true},
		{"", 0, VK_CULL_MODE_BACK_BIT, true},
	};
	// With two subpasses, vxgi drops culling and depth at subpass 0 but keeps the usual state at
	// 3, which is past them. A depth mode drops only culling, even at 5.
	for (const auto& c : cases) {
		vk::RenderTargetRenderMode mode;
		mode.metadata.type = c.type;
		mode.subpasses = 2;
		const auto bound = mode.bindGraphicDescriptor(vk::GraphicDescriptor{}, c.subpass);
		EXPECT_EQ(bound.cullMode, c.cull) << c.type << " " << c.subpass;
		EXPECT_EQ(bound.depth.test, c.depth) << c.type << " " << c.subpass;
		EXPECT_EQ(bound.depth.write, c.depth) << c.type << " " << c.subpass;
	}
}
