// The counts the scene shaders are built for: each configured count bounded to what the shaders
// reach and what one stage of the lighting pass may bind on the device, where it is read.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <ext/main/main.h>
#include <zy/ext/vulkan/rendermodes/scene_arrays.h>
#include <zy/ext/vulkan/settings.h>

#include "support/log_capture.h"

namespace {
	namespace rm = ext::vulkan::rendermode;
	using Json = ext::json::Value;
	constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
	// As lavapipe reports them: 32 samplers and 64 storage images in one stage.
	constexpr rm::StageLimits lavapipe{32, 64};

	class SceneArrays : public ::testing::Test {
	protected:
		zy::Serializer savedConfig = ext::config;
		bool savedVoxels = ext::vulkan::settings::pipelines::vxgi;

		void TearDown() override {
			ext::config = savedConfig;
			ext::vulkan::settings::pipelines::vxgi = savedVoxels;
		}

		static std::vector<std::string> warnings(const test::LogCapture& log) {
			std::vector<std::string> out;
			for (const auto& line : log.lines())
				if (line.rfind("[WARNING]", 0) == 0) out.push_back(line);
			return out;
		}
	};
}

TEST_F(SceneArrays, CountsAreBoundedToWhatTheShadersAndTheDeviceTake) {
	struct Case {
		const char* what;
		rm::SceneArrays asked;
		std::optional<rm::StageLimits> device;
		bool voxels;
		rm::SceneArrays used;
	};
	const std::vector<Case> cases{
		// 3 + 12 + 4 + 10 = 29 samplers: the sample as shipped fits as it is.
		{"the sample", {12, 4, 11, 1}, lavapipe, true, {12, 4, 11, 1, true}},
		{"two cascades need 39 samplers", {12, 4, 21, 2}, lavapipe, true, {12, 4, 11, 1, true}},
		{"seventeen cascades", {12, 4, 11, 17}, lavapipe, true, {12, 4, 11, 1, true}},
		{"cascades past 32 bits", {12, 4, 11, most}, lavapipe, true, {12, 4, 11, 1, true}},
		{"2-D textures past 32 bits leave room for the cube maps and a cascade", {most, 4, 11, 1}, lavapipe, true, {15, 4, 11, 1, true}},
		{"3-D textures past the noise and the voxel images", {12, 4, most, 1}, lavapipe, true, {12, 4, 11, 1, true}},
		{"the defaults: the larger array gives way first, the cube maps on a tie", {512, 128, 128, 16}, lavapipe, true, {10, 9, 11, 1, true}},
		{"no cascade asked for: no voxel light", {12, 4, 11, 0}, lavapipe, true, {12, 4, 1, 0, false}},
		{"arrays of none", {0, 0, 0, 1}, lavapipe, true, {1, 1, 0, 1, true}},
		{"no storage images for a cascade", {12, 4, 11, 1}, rm::StageLimits{32, 8}, true, {12, 4, 11, 1, false}},
		{"no samplers for a cascade", {12, 4, 11, 1}, rm::StageLimits{14, 64}, true, {7, 4, 11, 1, false}},
		// The cascades size nothing the lighting pass samples: only the shaders' reach bounds them.
		{"voxel light off", {32, 32, 128, 17}, lavapipe, false, {15, 14, 128, 16, false}},
		{"no device", {most, most, most, most}, std::nullopt, true, {32, 32, 161, 16, true}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const auto used = rm::boundSceneArrays(c.asked, c.device, c.voxels);
		EXPECT_EQ(used.textures, c.used.textures);
		EXPECT_EQ(used.cubemaps, c.used.cubemaps);
		EXPECT_EQ(used.volumes, c.used.volumes);
		EXPECT_EQ(used.cascades, c.used.cascades);
		EXPECT_EQ(used.voxels, c.used.voxels);
		// What the lighting pass samples in its one stage.
		if (c.device) {
			EXPECT_LE(rm::lightingOwnSamplers + used.textures + used.cubemaps + (used.voxels ? rm::voxelLists * used.cascades : 0), c.device->samplers);
		}
	}
}

TEST_F(SceneArrays, TheLimitsOfAStageAreTheSmallestThatApply) {
	VkPhysicalDeviceLimits limits{};
	limits.maxPerStageDescriptorSamplers = 32;
	limits.maxPerStageDescriptorSampledImages = 128;
	limits.maxDescriptorSetSamplers = 96;
	limits.maxDescriptorSetSampledImages = 96;
	limits.maxPerStageResources = 128;
	limits.maxPerStageDescriptorStorageImages = 64;
	limits.maxDescriptorSetStorageImages = 96;
	EXPECT_EQ(rm::stageLimits(limits).samplers, 32u);
	EXPECT_EQ(rm::stageLimits(limits).storageImages, 64u);
	// The lighting pass's storage images, buffers and block take resources of the same stage.
	limits.maxPerStageResources = 30;
	EXPECT_EQ(rm::stageLimits(limits).samplers, 30u - rm::lightingOtherResources);
}

TEST_F(SceneArrays, EachConfiguredCountTakenOtherwiseIsSaidOnceWithTheCountUsed) {
	ext::vulkan::settings::pipelines::vxgi = true;
	ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"textures": {"max": {"2D": 1e9, "cube": 4, "3D": -1}}, "vxgi": {"cascades": 17}}}})"));
	test::LogCapture log;
	for (int i = 0; i < 3; ++i) {
		const auto arrays = rm::sceneArrays();
		EXPECT_EQ(arrays.textures, rm::reachedSlots);
		EXPECT_EQ(arrays.cubemaps, 4u);
		EXPECT_EQ(arrays.volumes, 0u);
		EXPECT_EQ(arrays.cascades, rm::reachedCascades);
	}
	const auto said = warnings(log);
	ASSERT_EQ(said.size(), 3u) << testing::PrintToString(said);
	EXPECT_NE(said[0].find("engine.scenes.textures.max.\"2D\" is 1000000000.0; 32 is used: the scene shaders reach 32 2-D textures"), std::string::npos)
		<< said[0];
	EXPECT_NE(said[1].find("engine.scenes.textures.max.\"3D\" is -1; 0 is used"), std::string::npos) << said[1];
	EXPECT_NE(said[2].find("engine.scenes.vxgi.cascades is 17; 16 is used"), std::string::npos) << said[2];

	// Counts that fit, and keys that hold no number, are taken without a word.
	ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"textures": {"max": {"2D": 12, "cube": "4"}}, "vxgi": {"cascades": 1}}}})"));
	test::LogCapture quiet;
	const auto arrays = rm::sceneArrays();
	EXPECT_EQ(arrays.textures, 12u);
	EXPECT_EQ(arrays.cubemaps, rm::reachedSlots);
	EXPECT_EQ(arrays.volumes, 11u);
	EXPECT_EQ(warnings(quiet).size(), 0u);
}
