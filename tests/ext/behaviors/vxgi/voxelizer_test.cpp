// The voxelizer's settings, images, mode, volume and block on plain records, without a device.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include <ext/behaviors/vxgi/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/scene_textures.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>

#include "support/log_capture.h"

namespace {
	using Metadata = ext::VoxelizerSceneBehavior::Metadata;
	using Json = ext::json::Value;
	namespace vk = ext::vulkan;

	// Each test swaps two pieces of global state, ext::config and registerRenderMode, and puts
	// both back afterwards, so tests can run in any order. Tests that call initialize() or read
	// the configuration belong on this fixture; the plain TEST cases below touch neither.
	class VxgiVoxelizer : public ::testing::Test {
	protected:
		// Member initializers run when gtest constructs the fixture, before SetUp, so both fields
		// hold the values from before the test changed anything.
		zy::Serializer savedConfig = ext::config;
		bool registered = vk::settings::experimental::registerRenderMode;

		void SetUp() override { vk::settings::experimental::registerRenderMode = false; }
		void TearDown() override {
			ext::config = savedConfig;
			vk::settings::experimental::registerRenderMode = registered;
		}

		// Replaces the whole of ext::config, so nothing from an earlier configure() in the same
		// test remains. The argument is pasted in as JSON text under engine.scenes.vxgi and has to
		// be a complete JSON value itself.
		void configure(const std::string& vxgi) { ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"vxgi": )" + vxgi + "}}}")); }

		// A scene entity whose document is `document`, initialized as the scene load would.
		void initialize(zy::Entity& scene, const std::string& document) {
			// The document goes in first, because initialize is handed only the entity and finds
			// its settings there.
			scene.getComponent<zy::Serializer>() = zy::Serializer(Json::parse(document));
			ext::VoxelizerSceneBehavior::initialize(scene);
		}
	};

	// Reads a T at a byte offset of the block. Copying with memcpy avoids the alignment and
	// aliasing trouble of a pointer cast. The offset is not checked, so offset + sizeof(T) must
	// stay within the block.
	template <typename T>
	T wordAt(const ext::vxgi::VoxelBlock& block, std::size_t offset) {
		T value;
		std::memcpy(&value, block.data() + offset, sizeof(T));
		return value;
	}
}

TEST_F(VxgiVoxelizer, TheConfigurationFillsWhatTheSceneLacks) {
	// A single number for size stands for all three axes, which is why x and z are both expected
	// to be 16.
	configure(R"({"size": 16, "cascades": 1, "voxelizeScale": 0.5, "filtering": "NEAREST", "extents": {"min": [-4, -4, -4], "max": [4, 4, 4]}})");
	zy::Entity scene;
	zy::Serializer bare(Json::object());
	Metadata fromConfig;
	fromConfig.deserialize(scene, bare);
	// Merging writes into the document as well as the fields: a scene without any vxgi key ends up
	// holding the configuration's whole object.
	EXPECT_EQ(static_cast<const Json&>(bare)["vxgi"], static_cast<const Json&>(ext::config)["engine"]["scenes"]["vxgi"]);
	EXPECT_EQ(fromConfig.size.x, 16u);
	EXPECT_EQ(fromConfig.size.z, 16u);
	EXPECT_EQ(fromConfig.voxelizeScale, 0.5f);
	EXPECT_EQ(fromConfig.filtering, "NEAREST");
	EXPECT_EQ(fromConfig.extents.max.y, 4.0f);

	// The scene's own keys stay; values of the wrong kind leave the fields.
	zy::Serializer own(Json::parse(R"({"vxgi": {"size": 64, "limiter": 0.5, "cascadePower": "big", "extents": {"min": [-2, "x", -2]}}})"));
	Metadata mixed;
	mixed.deserialize(scene, own);
	EXPECT_EQ(mixed.size.y, 64u);
	EXPECT_EQ(mixed.limiter, 0.5f);
	// The string is skipped and the configuration has no cascadePower either, so the field keeps
	// its initial 0.
	EXPECT_EQ(mixed.cascadePower, 0.0f);
	// The scene gives no voxelizeScale, so this 0.5 comes from the configuration, while the 0.5 in
	// limiter is the scene's own.
	EXPECT_EQ(mixed.voxelizeScale, 0.5f);
	EXPECT_EQ(mixed.extents.min.x, -2.0f);
	EXPECT_EQ(mixed.extents.min.y, 0.0f) << "an entry that is no number keeps the field; the scene's own extents are not merged below one level";
	EXPECT_EQ(static_cast<const Json&>(own)["vxgi"]["size"], 64);

	// serialize writes what deserialize reads.
	zy::Serializer written(Json::object());
	mixed.serialize(scene, written);
	Metadata again;
	// The configuration is merged here too, but it says 16 for size, -4 for the minimum and
	// nothing for limiter. Getting 64, -2 and 0.5 back therefore proves that serialize wrote them.
	// NEAREST would appear either way.
	again.deserialize(scene, written);
	EXPECT_EQ(again.size.x, 64u);
	EXPECT_EQ(again.limiter, 0.5f);
	EXPECT_EQ(again.extents.min.x, -2.0f);
	EXPECT_EQ(again.filtering, "NEAREST");
}

TEST_F(VxgiVoxelizer, GridSizeGivesImagesAndModeAndCascadesFollowTheConfiguration) {
	configure(R"({"size": 8, "cascades": 1, "voxelizeScale": 1, "extents": {"min": [-8, -8, -8], "max": [8, 8, 8]}})");
	{
		zy::Entity scene;
		test::LogCapture log;
		// The scene disagrees with the configuration on both keys, and they resolve in opposite
		// directions: its size of 64 beats 8, while its 3 cascades give way to 1.
		initialize(scene, R"({"vxgi": {"size": 64, "cascades": 3}})");
		const auto& metadata = scene.getComponent<Metadata>();
		EXPECT_EQ(metadata.cascades, 1u) << "the shaders are sized by the configuration";
		std::size_t warnings = 0;
		for (const auto& line : log.lines())
			if (line.find("WARNING") != std::string::npos && line.find("asks for 3 voxel cascades; the shaders are built for 1") != std::string::npos) ++warnings;
		EXPECT_EQ(warnings, 1u) << testing::PrintToString(log.lines());
		const auto& voxels = scene.getComponent<pod::SceneTextures>().voxels;
		std::size_t lists = 0;
		// forEach hands over one list per kind of voxel image, and each list holds one image per
		// cascade. A failed ASSERT leaves only this call of the lambda, which keeps list[0] from
		// being read when the list is empty; the walk then goes on.
		voxels.forEach([&](const auto& list) {
			++lists;
			ASSERT_EQ(list.size(), 1u);
			EXPECT_EQ(list[0].width, 64u);
			EXPECT_EQ(list[0].height, 64u);
			EXPECT_EQ(list[0].depth, 64u);
		});
		// The same ten appears as a factor in the byte counts of gridBytes below; a list added to
		// the voxels changes both.
		EXPECT_EQ(lists, 10u);
		EXPECT_EQ(voxels.output[0].format, VK_FORMAT_R8G8B8A8_UNORM);
		EXPECT_EQ(voxels.count[0].format, VK_FORMAT_R32_UINT);
		const auto& mode = scene.getComponent<vk::RenderTargetRenderMode>();
		// The render target takes its width and height from the grid and its view count from the
		// cascades.
		EXPECT_EQ(mode.width, 64u);
		EXPECT_EQ(mode.height, 64u);
		EXPECT_EQ(mode.views, 1u);
		EXPECT_EQ(mode.metadata.type, "vxgi");
		EXPECT_EQ(mode.getName(), "VXGI:" + std::to_string(scene.getUid()));
	}
	configure(R"({"size": 8, "cascades": 0, "extents": {"min": [-8, -8, -8], "max": [8, 8, 8]}})");
	{
		zy::Entity scene;
		initialize(scene, R"({})");
		std::size_t images = 0;
		scene.getComponent<pod::SceneTextures>().voxels.forEach([&](const auto& list) { images += list.size(); });
		EXPECT_EQ(images, 0u);
		EXPECT_EQ(scene.getComponent<vk::RenderTargetRenderMode>().views, 1u) << "no cascade still makes one view";
	}
}

TEST_F(VxgiVoxelizer, TheModeIsNamedByTheWholeUnsignedUid) {
	configure(R"({"size": 4, "cascades": 1, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})");
	const auto saved = zy::Entity::uids.load();
	// 2^33 does not fit in 32 bits: a name built from a truncated uid would end in 0 here.
	zy::Entity::uids = std::uint64_t{1} << 33;
	zy::Entity scene;
	scene.setUid();
	// The counter is shared by all entities, so it is never set back below a uid already handed
	// out. Restoring the saved value alone would let later entities repeat this one's.
	zy::Entity::uids = std::max(saved, zy::Entity::uids.load());
	// Guards the premise: with a small uid the name check would pass even if the uid were cut to
	// 32 bits.
	ASSERT_GT(scene.getUid(), std::uint64_t{std::numeric_limits<std::int32_t>::max()});
	initialize(scene, "{}");
	EXPECT_EQ(scene.getComponent<Metadata>().renderModeName, "VXGI:" + std::to_string(scene.getUid()));
}

TEST_F(VxgiVoxelizer, ABadGridIsRefusedWithOneErrorAndNoImages) {
	struct Case {
		const char* vxgi;
		const char* reason;
	};
	// Several values sit just past an edge. 4294967304 is 2^32 + 8, which would pass as a good
	// size of 8 if it wrapped. -1e39 is beyond a float by itself, while -3e38 and 3e38 each fit
	// but lie 6e38 apart, past the float maximum of about 3.4e38. Extents given as text leave both
	// corners at zero, so x is the first axis found without depth.
	for (const Case& c : {Case{R"({"size": 0, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})", "has no voxels"},
			 Case{R"({"size": 8, "extents": {"min": [-1, 2, -1], "max": [1, 2, 1]}})", "no depth on axis y"},
			 Case{R"({"size": 257, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})", "past the device's 3-D image limit of 256"},
			 // What a document can hold in place of the numbers: kinds that leave the fields,
			 // numbers past their range, and settings that are no object.
			 Case{R"({"size": "big", "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})", "has no voxels"},
			 Case{R"({"size": -8, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})", "has no voxels"},
			 Case{R"({"size": 4294967304, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})", "past the device's 3-D image limit of 256"},
			 Case{R"({"size": 8, "extents": "wide"})", "no depth on axis x"},
			 Case{R"({"size": 8, "extents": {"min": [-1, -1, -1e39], "max": [1, 1, 1]}})", "no finite length on axis z"},
			 Case{R"({"size": 8, "extents": {"min": [-3e38, -1, -1], "max": [3e38, 1, 1]}})", "no finite length on axis x"},
			 Case{"32", "its \"vxgi\" is a number, not an object"}, Case{"[32, 32, 32]", "its \"vxgi\" is an array, not an object"}}) {
		// Only the cascade count is configured. A default size or extents here would fill the gaps
		// that some cases rely on.
		configure(R"({"cascades": 1})");
		zy::Entity scene;
		test::LogCapture log;
		initialize(scene, std::string(R"({"vxgi": )") + c.vxgi + "}");
		std::size_t errors = 0;
		for (const auto& line : log.lines())
			if (line.find("ERROR") != std::string::npos) {
				// Every error line must carry the expected reason, and the count after the loop
				// must be one, so a second complaint about the same grid fails too.
				++errors;
				EXPECT_NE(line.find(c.reason), std::string::npos) << line;
			}
		EXPECT_EQ(errors, 1u) << c.vxgi;
		EXPECT_FALSE(scene.getComponent<Metadata>().enabled);
		std::size_t images = 0;
		scene.getComponent<pod::SceneTextures>().voxels.forEach([&](const auto& list) { images += list.size(); });
		EXPECT_EQ(images, 0u);
		// Refusal comes before the render mode is attached, so the component must be absent, not
		// merely empty.
		EXPECT_FALSE(scene.hasComponent<vk::RenderTargetRenderMode>()) << c.vxgi;
	}
}

TEST_F(VxgiVoxelizer, ACascadeCountThatIsNoNumberYieldsToTheConfigurationWithAWarning) {
	for (const char* cascades : {R"("two")", "[2]", "true"}) {
		configure(R"({"cascades": 1, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})");
		zy::Entity scene;
		test::LogCapture log;
		initialize(scene, std::string(R"({"vxgi": {"size": 4, "cascades": )") + cascades + "}}");
		std::size_t warnings = 0, errors = 0;
		for (const auto& line : log.lines()) {
			// The comparison yields a bool, which adds 0 or 1 to the count.
			errors += line.find("ERROR") != std::string::npos;
			warnings += line.find("WARNING") != std::string::npos && line.find("not a number; the shaders are built for 1") != std::string::npos;
		}
		EXPECT_EQ(warnings, 1u) << cascades << testing::PrintToString(log.lines());
		EXPECT_EQ(errors, 0u) << cascades;
		// Unlike a bad grid, a bad cascade count is recoverable: the scene stays enabled and gets
		// the one configured cascade.
		EXPECT_TRUE(scene.getComponent<Metadata>().enabled) << cascades;
		EXPECT_EQ(scene.getComponent<pod::SceneTextures>().voxels.output.size(), 1u) << cascades;
	}
}

// Cascade c covers the first cascade's volume grown cascadePower^c times: a power that does not
// widen them is taken as 2 (with one WARNING when the settings gave it), and one that grows them
// past a float's range is refused.
TEST_F(VxgiVoxelizer, CascadesGrowByTheirPowerOrTwiceWithAWarning) {
	// A null warning or error means that no line of that level may appear at all.
	struct Case {
		const char* vxgi;
		float power;
		const char* warning;
		const char* error;
	};
	// In the last case the first cascade is 2e10 wide on x and the second would be 1e30 times
	// that, 2e40, which no float holds. The first case gives no power, so it gets 2 without a
	// warning.
	for (const Case& c : {Case{R"({"size": 4})", 2, nullptr, nullptr},
			 Case{R"({"size": 4, "cascadePower": 0})", 2, "grows its 2 voxel cascades 0 times each, which does not widen them; each covers 2 times", nullptr},
			 Case{R"({"size": 4, "cascadePower": 1})", 2, "grows its 2 voxel cascades 1 times each", nullptr},
			 Case{R"({"size": 4, "cascadePower": -3})", 2, "grows its 2 voxel cascades -3 times each", nullptr},
			 Case{R"({"size": 4, "cascadePower": 3})", 3, nullptr, nullptr},
			 Case{R"({"size": 4, "cascadePower": 1e30, "extents": {"min": [-1e10, -1, -1], "max": [1e10, 1, 1]}})", 1e30f, nullptr,
				 "2 cascades grown 1e+30 times each span no finite length on axis x"}}) {
		SCOPED_TRACE(c.vxgi);
		configure(R"({"cascades": 2, "extents": {"min": [-1, -1, -1], "max": [1, 1, 1]}})");
		zy::Entity scene;
		test::LogCapture log;
		initialize(scene, std::string(R"({"vxgi": )") + c.vxgi + "}");
		std::size_t warnings = 0, errors = 0;
		for (const auto& line : log.lines()) {
			if (line.find("WARNING") != std::string::npos) {
				++warnings;
				// The null test comes first, so find is never given a null pointer, and an
				// unexpected warning fails here with its text.
				EXPECT_TRUE(c.warning && line.find(c.warning) != std::string::npos) << line;
			}
			if (line.find("ERROR") != std::string::npos) {
				++errors;
				EXPECT_TRUE(c.error && line.find(c.error) != std::string::npos) << line;
			}
		}
		EXPECT_EQ(warnings, c.warning ? 1u : 0u);
		EXPECT_EQ(errors, c.error ? 1u : 0u);
		const auto& metadata = scene.getComponent<Metadata>();
		// Holds for the refused case as well: the power stays as given, 1e30, and only enabled and
		// the images show the refusal.
		EXPECT_EQ(metadata.cascadePower, c.power);
		EXPECT_EQ(metadata.enabled, !c.error);
		EXPECT_EQ(scene.getComponent<pod::SceneTextures>().voxels.count.size(), c.error ? 0u : 2u);
	}
}

TEST_F(VxgiVoxelizer, ConfigurationsBeyondTheStageLimitsAreRefusedNamingTheLimit) {
	const ext::vxgi::Limits lavapipe{64, 32};
	EXPECT_EQ(ext::vxgi::fitRefusal(1, 8, 2, 11, lavapipe), "");
	EXPECT_EQ(ext::vxgi::fitRefusal(6, 8, 2, 61, lavapipe), "");
	// Seven cascades of ten images make 70, over the 64 allowed, while six make 60 and fit. The
	// fourth argument is raised to 71 along with them so that it is not what refuses.
	EXPECT_NE(ext::vxgi::fitRefusal(7, 8, 2, 71, lavapipe).find("maxPerStageDescriptorStorageImages"), std::string::npos);
	EXPECT_NE(ext::vxgi::fitRefusal(1, 30, 2, 11, lavapipe).find("maxPerStageDescriptorSamplers"), std::string::npos);
	// The accepted calls pass ten per cascade plus one: 11, 61 and 161. Ten for a single cascade
	// is one short.
	EXPECT_NE(ext::vxgi::fitRefusal(1, 8, 2, 10, lavapipe).find("engine.scenes.textures.max.\"3D\" is 10"), std::string::npos);
	// The voxel shaders' switches reach sixteen cascades, whatever the device allows.
	const ext::vxgi::Limits large{1024, 1024};
	EXPECT_EQ(ext::vxgi::fitRefusal(16, 8, 2, 161, large), "");
	EXPECT_NE(ext::vxgi::fitRefusal(17, 8, 2, 171, large).find("17 cascades are more than the 16 the voxel shaders draw"), std::string::npos);
}

// The grid's images are weighed before any is made: every list of every cascade with its mip
// chain against the device's largest heap. A grid the device cannot hold is refused naming both.
TEST_F(VxgiVoxelizer, AGridPastTheDevicesMemoryIsRefusedNamingTheBytes) {
	Metadata small;
	small.size = {4, 4, 4};
	small.cascades = 2;
	// 64 + 8 + 1 texels a chain, four bytes each, ten lists, two cascades.
	EXPECT_EQ(ext::vxgi::gridBytes(small), 73u * 4 * 10 * 2);
	// The chain is 8x2x1, 4x1x1, 2x1x1 and 1x1x1, so it runs until the longest axis reaches one.
	small.size = {8, 2, 1};
	small.cascades = 1;
	EXPECT_EQ(ext::vxgi::gridBytes(small), (16u + 4 + 2 + 1) * 4 * 10) << "each axis stops at one texel";

	constexpr std::uint64_t heap = std::uint64_t{8} << 30;
	Metadata grid;
	grid.cascades = 1;
	grid.size = {32, 32, 32};
	// The chain of a 32 cube has 37449 texels, about 1.5 MB over ten lists, far below the 8 GiB
	// heap.
	EXPECT_EQ(ext::vxgi::memoryRefusal(grid, heap), "");
	grid.size = {1024, 1024, 1024};
	const auto refused = ext::vxgi::memoryRefusal(grid, heap);
	// Eleven levels from 1024 down to 1 hold 1227133513 texels; times four bytes and ten lists
	// gives 49085340520.
	EXPECT_NE(refused.find("the grid size 1024x1024x1024 needs 49085340520 bytes"), std::string::npos) << refused;
	EXPECT_NE(refused.find("past the 8589934592 bytes of the device's largest memory heap"), std::string::npos) << refused;
	// Sizes no device takes still weigh more than any heap instead of wrapping round.
	grid.size = {4294967295u, 4294967295u, 4294967295u};
	grid.cascades = 16;
	// The true product is near 2^96 before cascades are counted, so the result is held at the
	// largest 64-bit value.
	EXPECT_EQ(ext::vxgi::gridBytes(grid), std::numeric_limits<std::uint64_t>::max());
}

TEST(VxgiVolume, PlacedAroundTheCameraInWholeUnits) {
	// The box is 16 wide, so the scale is 2 / 16 = 0.125. The camera is rounded down on each axis
	// to (10, 2, -4), and the translation is its negative times the scale: -1.25, -0.25 and 0.5.
	// Rounding towards zero would give -3 and 0.375 on z.
	const auto m = ext::vxgi::volumeMatrix({10.6f, 2.2f, -3.5f}, {-8, -8, -8}, {8, 8, 8});
	EXPECT_FLOAT_EQ(m[0], 0.125f);
	EXPECT_FLOAT_EQ(m[5], 0.125f);
	EXPECT_FLOAT_EQ(m[10], 0.125f);
	EXPECT_FLOAT_EQ(m[12], -1.25f);
	EXPECT_FLOAT_EQ(m[13], -0.25f);
	EXPECT_FLOAT_EQ(m[14], 0.5f);
	EXPECT_FLOAT_EQ(m[15], 1.0f);
	// A small move inside the same unit keeps the volume where it was.
	const auto moved = ext::vxgi::volumeMatrix({10.9f, 2.4f, -3.1f}, {-8, -8, -8}, {8, 8, 8});
	for (unsigned char i = 0; i < 16; ++i) EXPECT_EQ(m[i], moved[i]) << int(i);
}

TEST(VxgiVolume, TheLimiterVoxelizesAboutTwicePerSecondAtHalfASecond) {
	Metadata metadata;
	metadata.limiter = 0.5f;
	bool flag = true;
	int updates = 0;
	// 600 frames are ten seconds, so 20 updates is the ideal. The range leaves room for periods
	// that end a frame late: 31 frames instead of 30 gives 19.
	for (int frame = 0; frame < 600; ++frame) updates += ext::vxgi::volumeUpdateDue(metadata, flag, 1.0f / 60) ? 1 : 0;
	EXPECT_GE(updates, 18);
	EXPECT_LE(updates, 20);
	EXPECT_FALSE(flag) << "the period's flag stays clear between updates";

	// Without a limiter the mode's flag alone decides.
	Metadata every;
	// The flag is taken by reference and may be changed, so each call needs a variable of its own
	// instead of a literal.
	bool on = true, off = false;
	EXPECT_TRUE(ext::vxgi::volumeUpdateDue(every, on, 1.0f / 60));
	EXPECT_FALSE(ext::vxgi::volumeUpdateDue(every, off, 1.0f / 60));
}

TEST(VxgiVolume, TheVoxelBlockKeepsItsOffsets) {
	Metadata metadata;
	for (unsigned char i = 0; i < 16; ++i) metadata.matrix[i] = float(i) + 0.5f;
	metadata.cascadePower = 2;
	metadata.granularity = 3;
	metadata.size = {32, 64, 16};
	metadata.voxelizeScale = 0.5f;
	metadata.occlusionFalloff = 4;
	metadata.traceStartOffsetFactor = 5;
	metadata.shadows = 6;
	ext::vxgi::VoxelBlock block;
	// A non-zero pattern makes any byte the fill leaves untouched show up, above all the eight
	// trailing bytes expected to be zero.
	block.fill(0xAB);
	ext::vxgi::fillVoxelBlock(block, metadata);
	// Sixteen floats take bytes 0 to 63, which puts the first scalar at 64.
	for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(wordAt<float>(block, i * 4), float(i) + 0.5f);
	EXPECT_EQ(wordAt<float>(block, 64), 2.0f);
	EXPECT_EQ(wordAt<float>(block, 68), 3.0f);
	EXPECT_FLOAT_EQ(wordAt<float>(block, 72), 1.0f / 32.0f);
	EXPECT_EQ(wordAt<float>(block, 76), 4.0f);
	EXPECT_EQ(wordAt<float>(block, 80), 5.0f);
	// shadows is stored as an integer; read as a float, its bits would not give 6.
	EXPECT_EQ(wordAt<std::uint32_t>(block, 84), 6u);
	EXPECT_EQ(wordAt<std::uint64_t>(block, 88), 0u);
	// Nothing sized: no division by zero.
	ext::vxgi::fillVoxelBlock(block, Metadata{});
	// The block still held 1/32 here from the first fill, so a zero also shows that the slot is
	// written again and not skipped.
	EXPECT_EQ(wordAt<float>(block, 72), 0.0f);
}
