/*
 * Checks the choices of the deferred render mode that need no GPU: which lighting shader file the
 * settings select, which graphics the mode accepts, and whether its image formats agree with the
 * compiled shaders. For the last, a small parser walks the SPIR-V words of each shader file and
 * collects the formats of its storage images. The shader files must therefore exist under the test
 * source directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <zy/ext/vulkan/rendermodes/deferred.h>

namespace {
	namespace vk = ext::vulkan;

	// The image formats a SPIR-V module declares for its storage images (OpTypeImage with
	// Sampled = 2), as SPIR-V ImageFormat numbers.
	std::set<std::uint32_t> storageImageFormats(const std::string& path) {
		// A file that can't be opened yields no words and so an empty set, which the caller has to
		// treat as a failure.
		std::ifstream file(path, std::ios::binary);
		std::vector<std::uint32_t> words;
		for (std::uint32_t word; file.read(reinterpret_cast<char*>(&word), sizeof(word));) words.push_back(word);
		std::set<std::uint32_t> formats;
		constexpr std::uint32_t opTypeImage = 25;
		// A SPIR-V module starts with a five-word header, so the first instruction is at index 5.
		for (std::size_t at = 5; at < words.size();) {
			// The first word of an instruction packs its length in words above its opcode:
			// 0x00090019 is nine words of opcode 25, an OpTypeImage.
			const std::uint32_t count = words[at] >> 16, opcode = words[at] & 0xffff;
			// A length of zero would leave `at` where it is and loop forever.
			if (count == 0) break;
			// Counted from the instruction's first word, Sampled is word 7 and the format word 8,
			// hence at least nine words. The bounds test guards against a truncated file.
			if (opcode == opTypeImage && count >= 9 && at + 8 < words.size() && words[at + 7] == 2) formats.insert(words[at + 8]);
			at += count;
		}
		return formats;
	}
}

TEST(DeferredMode, LightingShaderFileFollowsTheSettings) {
	struct Case {
		bool rt, vxgi;
		std::uint8_t msaa;
		const char* file;
	};
	// The parts of the name keep a fixed order: rt, vxgi, msaa, then comp.spv. Sample counts 0 and
	// 1 both select the variant without msaa.
	for (const Case& c : {Case{false, false, 1, "comp.spv"}, Case{true, false, 1, "rt.comp.spv"}, Case{false, true, 1, "vxgi.comp.spv"},
			 Case{false, false, 4, "msaa.comp.spv"}, Case{true, true, 1, "rt.vxgi.comp.spv"}, Case{true, false, 2, "rt.msaa.comp.spv"},
			 Case{false, true, 8, "vxgi.msaa.comp.spv"}, Case{true, true, 4, "rt.vxgi.msaa.comp.spv"}, Case{false, false, 0, "comp.spv"}})
		EXPECT_EQ(vk::deferredmode::lightingShaderFile(c.rt, c.vxgi, c.msaa), c.file) << c.rt << c.vxgi << int(c.msaa);
	// With buffer addresses the raster variants read texture coordinates; the ray-traced ones always do.
	for (const Case& c : {Case{false, false, 1, "uv.comp.spv"}, Case{false, true, 4, "uv.vxgi.msaa.comp.spv"}, Case{true, true, 1, "rt.vxgi.comp.spv"}})
		EXPECT_EQ(vk::deferredmode::lightingShaderFile(c.rt, c.vxgi, c.msaa, true), c.file) << c.rt << c.vxgi << int(c.msaa);
}

TEST(DeferredMode, OnlyTheUnnamedModeAcceptsGraphicsOfTheMainView) {
	struct Case {
		const char* modeName;
		const char* graphicMode;
		bool invalid;
	};
	// Both names must be empty for a graphic to be accepted; even a graphic that names the mode
	// "Other" is refused by it.
	for (const Case& c : {Case{"", "", false}, Case{"", "Gui", true}, Case{"Other", "", true}, Case{"Other", "Other", true}}) {
		vk::DeferredRenderMode mode;
		mode.metadata.name = c.modeName;
		vk::GraphicDescriptor descriptor;
		descriptor.renderMode = c.graphicMode;
		const auto bound = mode.bindGraphicDescriptor(descriptor, 0);
		EXPECT_EQ(bound.invalid, c.invalid) << "mode '" << c.modeName << "', graphic '" << c.graphicMode << "'";
		if (!c.invalid) {
			EXPECT_EQ(bound.pipeline, mode.metadata.pipeline);
			EXPECT_EQ(bound.subpass, 0u);
		}
	}
	EXPECT_EQ(vk::DeferredRenderMode().getType(), "Deferred");
}

TEST(DeferredMode, StorageImagesMatchTheFormatsTheShadersDeclare) {
	// A storage image must be used with the format its shader declares: the images the lighting
	// and bloom passes write are the colour format (rgba32f) and the motion format (rg16f).
	constexpr std::uint32_t rgba32f = 1, rg16f = 7;
	EXPECT_EQ(vk::deferredmode::colorFormat(), VK_FORMAT_R32G32B32A32_SFLOAT);
	const std::string folder = std::string(ZY_TEST_SOURCE_DIR) + "/data/shaders/display/";
	for (const char* name : {"deferred/comp/comp.spv", "deferred/comp/msaa.comp.spv", "deferred/comp/vxgi.comp.spv", "deferred/comp/vxgi.msaa.comp.spv",
			 "deferred/comp/rt.comp.spv", "bloom/comp.spv"}) {
		const auto formats = storageImageFormats(folder + name);
		// Without this check a missing or unparsed shader would pass, since the loop below would
		// have nothing to compare.
		EXPECT_FALSE(formats.empty()) << name;
		// An image declared without a format has number 0 in SPIR-V and fails here too.
		for (std::uint32_t format : formats) EXPECT_TRUE(format == rgba32f || format == rg16f) << name << " declares format " << format;
	}
}
