// The scene behavior's frame on plain records: accumulation, the key gates, screenshot names,
// light gathering (order, shadow and update budgets, map types, the room left in the arrays),
// the scene block against its offset table, the texture arrays and the view cache's reset rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ext/behaviors/scene/buffers.h>
#include <ext/behaviors/scene/frame.h>
#include <ext/behaviors/scene/lights.h>
#include <zy/ext/vulkan/settings.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	namespace sb = ext::scenebehavior;
	using Settings = ext::ExtSceneBehavior::Metadata;
	using vec3 = pod::Vector<float, 3>;

	// Power is 1 because gatherLights leaves out a source whose power is 0; a test that wants such
	// a source clears the field afterwards.
	sb::LightSource light(vec3 position, bool global = false, bool shadows = false) {
		sb::LightSource source;
		source.position = position;
		source.power = 1;
		source.global = global;
		source.shadows = shadows;
		return source;
	}

	// A shadowed light whose render target has `views` layers and one depth attachment (number 1).
	sb::LightSource shadowed(vec3 position, std::uint32_t views, const pod::Camera* camera, bool inRange = false) {
		auto source = light(position, false, true);
		source.views = views;
		source.depthAttachments[0] = 1;
		source.depthAttachmentCount = 1;
		// Names the same attachment as depthAttachments[0]. A source without a depth attachment
		// needs both the count at 0 and this at -1, as the `bare` case below sets them.
		source.firstDepthAttachment = 1;
		source.camera = camera;
		source.inRange = inRange;
		return source;
	}

	// Reads a value at a byte offset of the block. memcpy copies the bytes out, so T's alignment
	// at that offset and the block's own element type do not matter.
	template <typename T>
	T wordAt(const sb::SceneBlock& block, std::size_t offset) {
		T value;
		std::memcpy(&value, block.data() + offset, sizeof(T));
		return value;
	}

	// An eye's matrices worked out from its view and projection: their product and inverses.
	template <typename Eye>
	void expectDerivedMatrices(const sb::SceneBlock& block, std::size_t at, const Eye& eye) {
		// `at` is where the eye's record begins. Within it the view lies at 0, the projection at
		// 64, their product at 128, the previous frame's product at 192, the two inverses at 256
		// and 320, and the position at 384. The order of multiplication matters: projection times
		// view.
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at + 128), zy::matrix::multiply(eye.projection, eye.view));
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at + 256), zy::matrix::inverse(eye.view));
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at + 320), zy::matrix::inverse(eye.projection));
	}

	// Sixteen consecutive values, so filled(100) holds 100 to 115. An element out of place or a
	// matrix swapped for another then shows in the comparison.
	pod::Matrix4f filled(float first) {
		pod::Matrix4f m;
		for (unsigned char i = 0; i < 16; ++i) m[i] = first + float(i);
		return m;
	}

	// Makes a texture whose handles are plain numbers, the view one above the image. No device
	// stands behind them, so they serve only to be compared and must not reach a Vulkan call.
	template <typename T>
	T fakeTexture(std::uintptr_t handle) {
		T texture;
		texture.image = reinterpret_cast<VkImage>(handle);
		texture.view = reinterpret_cast<VkImageView>(handle + 1);
		return texture;
	}
}

TEST(ExtSceneFrame, AccumulationCountsUpToItsLimitAndRestartsWhenAsked) {
	Settings settings;
	settings.frameAccumulateLimit = 3;
	std::vector<std::uint32_t> counts;
	for (int i = 0; i < 5; ++i) {
		sb::accumulate(settings);
		counts.push_back(settings.frameAccumulate);
	}
	// The limit itself is still counted: with 3 the fourth call wraps to 0, and the fifth starts
	// again at 1.
	EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 3, 0, 1}));

	// A limit of 0 means no wrapping: the count stands at 1 from the loop above, and ten more
	// calls bring it to 11.
	settings.frameAccumulateLimit = 0;
	for (int i = 0; i < 10; ++i) sb::accumulate(settings);
	EXPECT_EQ(settings.frameAccumulate, 11u);
	// The request takes the place of that call's increment, so the count is 0 and not 1
	// afterwards. The call also clears the flag, or the count would be held at 0 on every later
	// frame.
	settings.frameAccumulateReset = true;
	sb::accumulate(settings);
	EXPECT_EQ(settings.frameAccumulate, 0u);
	EXPECT_FALSE(settings.frameAccumulateReset);
}

TEST(ExtSceneFrame, AHeldKeyActsOnceASecond) {
	// The fake clock comes before the gates because a gate measures from the moment it is made. It
	// advances in microseconds: two steps of 500'000 make the one second a gate waits.
	test::FakeClock clock;
	sb::KeyGate gate;
	EXPECT_TRUE(gate.pass(true)) << "the first check passes at once";
	clock.advance(500'000);
	EXPECT_FALSE(gate.pass(true));
	clock.advance(500'000);
	// Exactly one second after the last pass is enough; the refused check halfway did not start
	// the wait again.
	EXPECT_TRUE(gate.pass(true));
	clock.advance(5'000'000);
	// Time alone does not open the gate: five seconds have gone by, but the key is up.
	EXPECT_FALSE(gate.pass(false));

	sb::KeyGate idle;
	EXPECT_FALSE(idle.pass(false)) << "the first check is spent even when the key is up";
	EXPECT_FALSE(idle.pass(true)) << "less than a second since the gate was made";
}

TEST(ExtSceneFrame, ScreenshotsAreNamedByTheLocalTimeUnderTheDataRoot) {
	std::tm moment{};
	// std::tm counts years from 1900 and months from 0, so a month of 2 is March and appears as 03
	// in the name.
	moment.tm_year = 2024 - 1900;
	moment.tm_mon = 2;
	moment.tm_mday = 5;
	moment.tm_hour = 7;
	moment.tm_min = 8;
	moment.tm_sec = 9;
	// A negative value lets mktime work out whether daylight saving time applies. A fixed 0 could
	// move the hour when the time is turned back into local time, and the name would no longer say
	// 07.
	moment.tm_isdst = -1;
	// One "/" between the root and the folder, whether the root ends in one or not.
	for (const char* root : {"./data/", "./data"}) EXPECT_EQ(sb::screenshotPath(root, std::mktime(&moment)), "./data/screenshots/2024-03-05_07-08-09.png") << root;
}

TEST(ExtSceneFrame, LightsGoGlobalFirstThenNearestWithEqualOnesInTheirOrder) {
	// The global light is the farthest, at 10, and must still lead. The other distances are 2, 5,
	// 2 and 2, so three lights tie and only their order here can decide between them.
	std::vector<sb::LightSource> sources{light({10, 0, 0}, true), light({2, 0, 0}), light({5, 0, 0}), light({0, 2, 0}), light({0, 0, 2})};
	// At distance 1 this would be the nearest light that is not global, so if it were kept it
	// would show up in second place.
	sources.push_back(light({1, 0, 0}));
	sources.back().power = 0;
	zy::stl::vector<pod::Light> lights;
	sb::Gathered gathered;
	sb::gatherLights(sources, {0, 0, 0}, {}, lights, gathered);
	ASSERT_EQ(lights.size(), 5u) << "a light without power is left out";
	// The x coordinates in the expected order: the global light, the three at distance 2 (only the
	// first of them lies on x), then the one at 5. The two zeros are told apart below by y and z.
	const float expected[] = {10, 2, 0, 0, 5};
	for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lights[i].position.x, expected[i]) << i;
	EXPECT_EQ(lights[2].position.y, 2.0f) << "equal distances keep the sources' order";
	EXPECT_EQ(lights[3].position.z, 2.0f);
	// A light without shadows has no map, shown by index -1, and its matrices have the identity's
	// ones at the corners checked here. The source's power arrives as the record's intensity.
	for (const auto& record : lights) {
		EXPECT_EQ(record.mapIndex, -1);
		EXPECT_EQ(record.mapType, 0);
		EXPECT_EQ(record.view[0], 1.0f);
		EXPECT_EQ(record.projection[15], 1.0f);
		EXPECT_EQ(record.intensity, 1.0f);
	}
}

TEST(ExtSceneFrame, ShadowAndUpdateBudgetsGoToTheNearestCasters) {
	pod::Camera camera;
	// Each eye's view starts at a hundred times its number, so the first element of a record's
	// view tells which eye it was given: 300 means eye 3.
	for (std::uint8_t eye = 0; eye < 6; ++eye) camera.eyes[eye].view = filled(float(eye * 100));
	// One call of gatherLights and what it must give. mapIndices and mapTypes have one entry per
	// light record in output order, which may be more or fewer than the sources; drawn lists
	// positions in `sources`, not in the sorted order.
	struct Case {
		const char* name;
		sb::GatherLimits limits;
		std::vector<sb::LightSource> sources;
		std::vector<std::int32_t> mapIndices;
		std::vector<std::int32_t> mapTypes;
		std::size_t maps2D, mapsCube;
		std::vector<std::uint32_t> drawn;
	};
	// One shadow for three casters at 3, 1 and 2: the one at 1 sorts first and gets map 0. The
	// other two stay as lights, with index -1.
	sb::GatherLimits one;
	one.maxShadows = 1;
	// With type 0 a light makes one record for each view. A six-view light therefore gives six
	// records even though maxLights is 2, and having used up the budget it leaves no place for the
	// lights behind it; four plain lights are simply cut to two.
	sb::GatherLimits two;
	two.maxLights = 2;
	two.shadowMapType = 0;
	// With type 1 a six-view light is a single record with one cube map, so two lights get the
	// cube indices 0 and 1 and no 2-D maps.
	sb::GatherLimits cubes;
	cubes.shadowMapType = 1;
	// With type 2 a light is a single record whose index is the first of six 2-D maps in a row.
	// Two lights get 0 and 6 and fill twelve places.
	sb::GatherLimits separate;
	separate.shadowMapType = 2;
	// The update budget limits which maps are drawn this frame, not which lights have one. Of two
	// casters in range the nearer, second in the sources, is drawn, so drawn is {1}; both records
	// keep a map index.
	sb::GatherLimits updates;
	updates.shadowUpdates = 1;
	// The two arrays have room for one map each and are counted apart: the first cube light and
	// the first one-view light each get index 0, and the second of each gets -1. A record without
	// a map still keeps its map type.
	sb::GatherLimits room;
	room.shadowMapType = 1;
	room.mapsCube = 1;
	room.maps2D = 1;
	// A six-view target whose depth attachment is missing: no map, so no index to one.
	auto bare = shadowed({1, 0, 0}, 6, &camera);
	bare.depthAttachmentCount = 0;
	bare.firstDepthAttachment = -1;
	// Maps with no picture yet: only the one the frame draws is handed out.
	auto undrawn = shadowed({1, 0, 0}, 1, &camera);
	// Not in range, so this frame will not draw it and it gets -1. The next source is in range,
	// takes the single update and gets map 0; the third already has a picture and gets map 1
	// without being drawn.
	undrawn.drawn = false;
	auto undrawnInRange = shadowed({2, 0, 0}, 1, &camera, true);
	undrawnInRange.drawn = false;
	const std::vector<Case> cases{
		{"maxShadows 1", one, {shadowed({3, 0, 0}, 1, &camera), shadowed({1, 0, 0}, 1, &camera), shadowed({2, 0, 0}, 1, &camera)}, {0, -1, -1}, {0, 0, 0}, 1, 0, {}},
		{"maxLights 2, a six-view light first", two, {shadowed({1, 0, 0}, 6, &camera), light({2, 0, 0}), light({3, 0, 0}), light({4, 0, 0})}, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, 6, 0, {}},
		{"maxLights 2 without shadows", two, {light({1, 0, 0}), light({2, 0, 0}), light({3, 0, 0}), light({4, 0, 0})}, {-1, -1}, {0, 0}, 0, 0, {}},
		{"cube maps", cubes, {shadowed({1, 0, 0}, 6, &camera), shadowed({2, 0, 0}, 6, &camera)}, {0, 1}, {1, 1}, 0, 2, {}},
		{"six 2-D maps per light", separate, {shadowed({1, 0, 0}, 6, &camera), shadowed({2, 0, 0}, 6, &camera)}, {0, 6}, {2, 2}, 12, 0, {}},
		{"shadowUpdates 1", updates, {shadowed({5, 0, 0}, 1, &camera, true), shadowed({1, 0, 0}, 1, &camera, true)}, {0, 1}, {0, 0}, 2, 0, {1}},
		{"a cube target without a depth attachment", cubes, {bare}, {-1}, {1}, 0, 0, {}},
		{"maps never drawn, one of them chosen this frame", updates, {undrawn, undrawnInRange, shadowed({3, 0, 0}, 1, &camera)}, {-1, 0, 1}, {0, 0, 0}, 2, 0, {1}},
		{"six 2-D maps from a target without a depth attachment", separate, {bare}, {-1}, {2}, 0, 0, {}},
		{"no room left", room, {shadowed({1, 0, 0}, 6, &camera), shadowed({2, 0, 0}, 6, &camera), shadowed({3, 0, 0}, 1, &camera), shadowed({4, 0, 0}, 1, &camera)},
			{0, -1, 0, -1}, {1, 1, 0, 0}, 1, 1, {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Made anew for each case, so the warnings counted below belong to this call alone.
		test::LogCapture log;
		zy::stl::vector<pod::Light> lights;
		sb::Gathered gathered;
		sb::gatherLights(c.sources, {0, 0, 0}, c.limits, lights, gathered);
		std::vector<std::int32_t> indices, types;
		for (const auto& record : lights) {
			indices.push_back(record.mapIndex);
			types.push_back(record.mapType);
		}
		EXPECT_EQ(indices, c.mapIndices);
		EXPECT_EQ(types, c.mapTypes);
		EXPECT_EQ(gathered.maps2D.size(), c.maps2D);
		EXPECT_EQ(gathered.mapsCube.size(), c.mapsCube);
		EXPECT_EQ(std::vector<std::uint32_t>(gathered.drawn.begin(), gathered.drawn.end()), c.drawn);
		// Adds the result of the comparison, 1 for each message that is exactly this text.
		std::size_t warnings = 0;
		for (const auto& message : log.messages()) warnings += message == "deprecated feature used: separate Texture2Ds for shadow maps";
		// Type 2 warns once for each source, even for the one without a depth attachment that ends
		// up with no map; the other types do not give this warning.
		EXPECT_EQ(warnings, c.limits.shadowMapType == 2 ? c.sources.size() : 0u);
	}

	// Per view: each record carries its own eye and the layer its map aliases.
	zy::stl::vector<pod::Light> lights;
	sb::Gathered gathered;
	sb::GatherLimits perView;
	perView.shadowMapType = 0;
	sb::gatherLights(std::vector{shadowed({1, 0, 0}, 6, &camera)}, {0, 0, 0}, perView, lights, gathered);
	ASSERT_EQ(lights.size(), 6u);
	// Record w, eye w and layer w must go together: a record with the view of one face and the map
	// of another would test its shadows against the wrong picture.
	for (std::int32_t w = 0; w < 6; ++w) {
		EXPECT_EQ(lights[w].view[0], float(w * 100));
		EXPECT_EQ(gathered.maps2D[w].layer, w);
		EXPECT_EQ(gathered.maps2D[w].attachment, 1u);
	}
	// The source is marked once by its position, though it gave six records.
	EXPECT_EQ(gathered.marked, (zy::stl::vector<std::uint32_t>{0}));
}

TEST(ExtSceneFrame, TheSceneBlockFollowsItsOffsetTable) {
	Settings settings;
	settings.shaderParameters = {1, 2, 3, 4};
	settings.shaderMode = 5;
	settings.shaderScalar = 6;
	settings.frameAccumulate = 7;
	settings.ambient = {0.1f, 0.2f, 0.3f, 1};
	// Negative, so that reading it back as a signed word also shows that the number is passed on
	// without being clamped.
	settings.maxShadows = -3;
	settings.shadowSamples = 4;
	settings.useLightmaps = true;
	settings.fogColor = {0.4f, 0.5f, 0.6f};
	settings.fogStepScale = 8;
	settings.fogDensityOffset = {1, 2, 3, 4};
	settings.fogDensityTimescale = 0.5f;
	settings.fogDensityScale = 9;
	settings.fogRange = {10, 20};
	settings.fogDensityThreshold = 0.25f;
	settings.fogDensityMultiplier = 11;
	settings.fogAbsorbtion = 0.75f;
	settings.exposure = 1.5f;
	settings.gamma = 2.2f;
	settings.bloomThreshold = 0.8f;

	sb::BlockValues values;
	values.eyes[0] = {filled(1), filled(100), {7, 8, 9}};
	values.eyes[1] = {filled(2), filled(200), {4, 5, 6}};
	// Only the product at 128 of each eye is filled, since that is the part of the last block the
	// new one takes over: it comes back at 192 as the previous product. The second eye's record
	// begins 400 bytes in.
	sb::SceneBlock previous{};
	std::memcpy(previous.data() + 128, filled(50).components, 64);
	std::memcpy(previous.data() + 400 + 128, filled(60).components, 64);
	values.previous = &previous;
	values.lights = 12;
	values.materials = 13;
	values.textures = 14;
	values.shadowSlot2D = 15;
	values.skyboxIndex = 2;
	values.skybox = true;
	values.msaa = 4;
	values.time = 10;
	values.voxel.largestSize = 64;
	values.voxel.voxelizeScale = 0.5f;
	values.voxel.shadows = 3;
	values.ray.samples = 16;

	sb::SceneBlock block;
	sb::fillSceneBlock(block, settings, values);
	for (std::size_t e = 0; e < 2; ++e) {
		SCOPED_TRACE(e);
		// An eye takes 400 bytes: six matrices of 64 make 384, then three floats of position and
		// one word of 0 at 396. With two eyes the shared values begin at 800.
		const std::size_t at = e * 400;
		const auto& eye = values.eyes[e];
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at), eye.view);
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at + 64), eye.projection);
		expectDerivedMatrices(block, at, eye);
		EXPECT_EQ(wordAt<pod::Matrix4f>(block, at + 192), filled(e ? 60 : 50));
		EXPECT_EQ(wordAt<float>(block, at + 384), eye.position.x);
		EXPECT_EQ(wordAt<float>(block, at + 392), eye.position.z);
		EXPECT_EQ(wordAt<float>(block, at + 396), 0.0f);
	}
	EXPECT_EQ(wordAt<std::uint32_t>(block, 800), 12u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 804), 13u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 808), 14u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 812), 15u) << "where the 2-D shadow maps begin";
	EXPECT_EQ(wordAt<float>(block, 816), 1.0f);
	EXPECT_EQ(wordAt<float>(block, 828), 4.0f);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 832), 5u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 836), 6u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 840), 4u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 844), 7u);
	EXPECT_EQ(wordAt<float>(block, 848), 0.1f);
	EXPECT_EQ(wordAt<float>(block, 856), 0.3f);
	// The fourth word after the ambient colour holds the sky box index, 2, and not the colour's
	// own fourth component, which was set to 1.
	EXPECT_EQ(wordAt<std::uint32_t>(block, 860), 2u);
	EXPECT_EQ(wordAt<std::int32_t>(block, 864), -3);
	EXPECT_EQ(wordAt<std::int32_t>(block, 868), 4) << "the number of shadow taps";
	EXPECT_EQ(wordAt<std::uint32_t>(block, 872), 1u);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 876), 1u) << "the sky box has an image";
	EXPECT_EQ(wordAt<float>(block, 880), 0.4f);
	EXPECT_EQ(wordAt<float>(block, 892), 8.0f);
	// The fog offset is moved on by time: 10 times the timescale 0.5 is 5, so the offsets 1 and 3
	// become 5 and 15. The fourth word, at 908, holds the density scale 9 in place of the offset's
	// 4.
	EXPECT_EQ(wordAt<float>(block, 896), 5.0f);
	EXPECT_EQ(wordAt<float>(block, 904), 15.0f);
	EXPECT_EQ(wordAt<float>(block, 908), 9.0f);
	EXPECT_EQ(wordAt<float>(block, 912), 10.0f);
	EXPECT_EQ(wordAt<float>(block, 916), 20.0f);
	EXPECT_EQ(wordAt<float>(block, 920), 0.25f);
	EXPECT_EQ(wordAt<float>(block, 924), 11.0f);
	EXPECT_EQ(wordAt<float>(block, 928), 0.75f);
	EXPECT_EQ(wordAt<float>(block, 944), 1.5f);
	EXPECT_EQ(wordAt<float>(block, 948), 2.2f);
	EXPECT_EQ(wordAt<float>(block, 952), 0.8f);
	// No value above sets this matrix, nor the three floats from 1056, so these checks hold the
	// defaults of BlockValues in place.
	EXPECT_EQ(wordAt<pod::Matrix4f>(block, 960), zy::matrix::identity());
	// One over the volume's largest side times the voxelize scale: 1 / (64 * 0.5) = 1 / 32.
	EXPECT_EQ(wordAt<float>(block, 1032), 1.0f / 32.0f);
	EXPECT_EQ(wordAt<float>(block, 1040), 1.0f);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 1044), 3u);
	EXPECT_EQ(wordAt<float>(block, 1056), 0.001f);
	EXPECT_EQ(wordAt<float>(block, 1060), 4096.0f);
	EXPECT_EQ(wordAt<float>(block, 1064), 0.001f);
	EXPECT_EQ(wordAt<std::int32_t>(block, 1072), 16);
	EXPECT_EQ(wordAt<std::int32_t>(block, 1076), 1);
	// The words that carry nothing must be written as 0 too, so that two blocks made from equal
	// values do not differ in them.
	for (std::size_t reserved : {932u, 936u, 940u, 956u, 1048u, 1052u, 1068u, 1084u}) EXPECT_EQ(wordAt<std::uint32_t>(block, reserved), 0u) << reserved;

	// Negative sample counts pass unchanged; without a voxel volume no division by zero.
	settings.shadowSamples = -2;
	// The same block is filled again, so the zeros expected below also show that the earlier
	// values, such as 1 / 32 at 1032 and the previous product at 192, do not stay behind.
	sb::fillSceneBlock(block, settings, sb::BlockValues{});
	EXPECT_EQ(wordAt<std::int32_t>(block, 868), -2);
	EXPECT_EQ(wordAt<float>(block, 1032), 0.0f);
	EXPECT_EQ(wordAt<std::uint32_t>(block, 876), 0u);
	EXPECT_EQ(wordAt<pod::Matrix4f>(block, 192), pod::Matrix4f{}) << "no cache entry: no previous view";
}

// Each eye's product and inverses are those of the matrices of the call, whatever the calls
// before gave: a view that moves, holds still, comes back, or only turns a zero negative.
TEST(ExtSceneFrame, TheDerivedMatricesFollowEachCallsEyes) {
	const Settings settings;
	// Elements 12 and 13 hold the translation, so placed(3) is a move by 3 and 6.
	const auto placed = [](float x) {
		pod::Matrix4f m = zy::matrix::identity();
		m[12] = x;
		m[13] = 2 * x;
		return m;
	};
	const pod::Matrix4f projection = zy::matrix::perspective(1.0f, 1.5f, 0.1f, 100.0f);
	// The second 1 holds still, 3 moves, the next 1 comes back to an earlier view. 0.0f and -0.0f
	// compare equal though their bits differ, which is the case where a comparison by value would
	// take the view as unchanged.
	for (const float x : {1.0f, 1.0f, 3.0f, 1.0f, 0.0f, -0.0f}) {
		SCOPED_TRACE(x);
		sb::BlockValues values;
		values.eyes[0] = {placed(x), projection, {}};
		// Eye 0's view moves under one projection; eye 1 keeps its view while its projection changes.
		values.eyes[1] = {placed(5), x == 3.0f ? zy::matrix::identity() : projection, {}};
		sb::SceneBlock block;
		sb::fillSceneBlock(block, settings, values);
		for (std::size_t e = 0; e < 2; ++e) {
			SCOPED_TRACE(e);
			expectDerivedMatrices(block, e * 400, values.eyes[e]);
		}
	}
}

TEST(ExtSceneFrame, TheArraysHoldTheirSourcesCutAtTheirMaximaAndFilledUp) {
	// This setting is global to the program, so the test keeps its value and puts it back at the
	// end; otherwise the tests that run later would see it switched off.
	const bool vxgi = ext::vulkan::settings::pipelines::vxgi;
	ext::vulkan::settings::pipelines::vxgi = false;
	Settings settings;
	// The three arrays lie one after the other in a single list of 4 + 3 + 2 = 9: 2-D textures at
	// 0 to 3, cubes at 4 to 6, volumes at 7 and 8.
	settings.maxTextures2D = 4;
	settings.maxTexturesCube = 3;
	settings.maxTextures3D = 2;
	pod::Graph::Storage storage;
	pod::SceneTextures textures;
	textures.noise = fakeTexture<ext::vulkan::Texture3D>(0x100);
	sb::TextureArrays arrays;
	namespace vk = ext::vulkan;

	// Nothing named, no shadow maps and no sky box image: empties around the noise and the sky box.
	sb::planTextureArrays(arrays, storage, textures, settings);
	const std::vector<const vk::Texture*> defaults{&vk::Texture2D::empty, &vk::Texture2D::empty, &vk::Texture2D::empty, &vk::Texture2D::empty,
		&textures.skybox, &vk::TextureCube::empty, &vk::TextureCube::empty, &textures.noise, &vk::Texture3D::empty};
	// The list holds addresses, so it is compared by address, and the storage and the scene
	// textures must outlive it.
	EXPECT_EQ(std::vector<const vk::Texture*>(arrays.textures.begin(), arrays.textures.end()), defaults);
	// Counted within the cube array: 0 here is place 4 of the whole list. The sky box takes its
	// place even without an image, and the flag below tells the shaders not to use it.
	EXPECT_EQ(arrays.skyboxIndex, 0u);
	EXPECT_FALSE(arrays.skybox);
	EXPECT_EQ(arrays.shadowSlot2D, 0u);

	// Two textures, a 2-D shadow map and two cube shadow maps: the sky box at 2.
	textures.skybox = fakeTexture<vk::TextureCube>(0x200);
	storage.texture2Ds["a"] = fakeTexture<vk::Texture2D>(0x300);
	storage.texture2Ds["b"] = fakeTexture<vk::Texture2D>(0x400);
	storage.shadow2Ds.push_back(fakeTexture<vk::Texture2D>(0x500));
	storage.shadowCubes.push_back(fakeTexture<vk::TextureCube>(0x600));
	storage.shadowCubes.push_back(fakeTexture<vk::TextureCube>(0x700));
	{
		test::LogCapture log;
		sb::planTextureArrays(arrays, storage, textures, settings);
		// The 2-D shadow map follows the two textures at slot 2. The two cube shadow maps come
		// before the sky box, so it lies at cube slot 2, place 6 of the list.
		const std::vector<const vk::Texture*> expected{&storage.texture2Ds.map["a"], &storage.texture2Ds.map["b"], &storage.shadow2Ds[0], &vk::Texture2D::empty,
			&storage.shadowCubes[0], &storage.shadowCubes[1], &textures.skybox, &textures.noise, &vk::Texture3D::empty};
		EXPECT_EQ(std::vector<const vk::Texture*>(arrays.textures.begin(), arrays.textures.end()), expected);
		EXPECT_EQ(arrays.skyboxIndex, 2u);
		EXPECT_TRUE(arrays.skybox);
		EXPECT_EQ(arrays.shadowSlot2D, 2u);
		// The cube array is exactly full with two maps and the sky box, which is not yet too many.
		EXPECT_TRUE(log.lines().empty());
	}

	// Maps a pass must not read yet (not drawn) keep their places as empty textures.
	{
		// Undrawn maps are named by their image. Leaving them out of the list instead would shift
		// the places behind them and make the map indices already in the light records point at
		// other textures.
		const std::vector<VkImage> undrawn{storage.shadow2Ds[0].image, storage.shadowCubes[1].image};
		sb::planTextureArrays(arrays, storage, textures, settings, undrawn);
		const std::vector<const vk::Texture*> expected{&storage.texture2Ds.map["a"], &storage.texture2Ds.map["b"], &vk::Texture2D::empty, &vk::Texture2D::empty,
			&storage.shadowCubes[0], &vk::TextureCube::empty, &textures.skybox, &textures.noise, &vk::Texture3D::empty};
		EXPECT_EQ(std::vector<const vk::Texture*>(arrays.textures.begin(), arrays.textures.end()), expected);
		EXPECT_EQ(arrays.skyboxIndex, 2u);
		EXPECT_EQ(arrays.shadowSlot2D, 2u);
	}

	// Past the maxima: the arrays keep their lengths, the sky box its place at the end of the
	// cube array; one WARNING for the change, none while it stays.
	for (const char* name : {"c", "d", "e"}) storage.texture2Ds[name] = fakeTexture<vk::Texture2D>(0x800);
	// Now five textures want four 2-D places, which also leaves none for the 2-D shadow map, and
	// three cube maps want the two places beside the sky box: one of each is left out.
	storage.shadowCubes.push_back(fakeTexture<vk::TextureCube>(0x900));
	test::LogCapture log;
	sb::planTextureArrays(arrays, storage, textures, settings);
	sb::planTextureArrays(arrays, storage, textures, settings);
	EXPECT_EQ(arrays.textures.size(), 9u);
	EXPECT_EQ(arrays.textures[3], &storage.texture2Ds.map["d"]);
	// Equal to the array's length, 4: the shadow maps would begin behind its end, so none is
	// bound.
	EXPECT_EQ(arrays.shadowSlot2D, 4u);
	EXPECT_EQ(arrays.textures[6], &textures.skybox);
	EXPECT_EQ(arrays.skyboxIndex, 2u);
	std::size_t warnings = 0;
	for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos;
	EXPECT_EQ(warnings, 1u);
	EXPECT_TRUE(log.has("The scene shaders bind 4 2-D, 3 cube and 2 3-D textures: left out 1 scene textures, 1 2-D shadow maps, 1 cube shadow maps and 0 volumes"));

	// Back within bounds: quiet again. An image one texel high is a 1-D texture: an empty 2-D one
	// keeps its place.
	storage = {};
	auto& line = storage.texture2Ds["line"];
	line.viewType = VK_IMAGE_VIEW_TYPE_1D;
	storage.texture2Ds["after"] = fakeTexture<vk::Texture2D>(0xA00);
	sb::planTextureArrays(arrays, storage, textures, settings);
	// Leaving the slot out would move "after" to 0, and whatever refers to textures by their
	// position would reach the wrong one.
	EXPECT_EQ(arrays.textures[0], &vk::Texture2D::empty);
	EXPECT_EQ(arrays.textures[1], &storage.texture2Ds.map["after"]);
	ext::vulkan::settings::pipelines::vxgi = vxgi;
}

TEST(ExtSceneFrame, ShadowMapsAndTheSkyBoxStayInTheSlotsTheShadersReach) {
	// Room for shadow maps beside a number of scene textures: within 32 slots the textures come
	// first; a longer array gives its 32 reachable slots to the shadow maps first.
	struct Room {
		std::size_t textures, max, room2D;
	};
	// 30 textures in 32 slots leave 2, and 40 leave none. With a maximum of 64 the shadow maps may
	// take all 32 reachable slots, whether there are 5 textures or 40.
	for (const auto& [count, max, room] : std::vector<Room>{{2, 4, 2}, {5, 4, 0}, {30, 32, 2}, {40, 32, 0}, {5, 64, 32}, {40, 64, 32}, {0, 0, 0}})
		EXPECT_EQ(sb::shadowRoom2D(count, max), room) << count << " textures of " << max;
	// The sky box keeps one of the reachable slots, so the room is the smaller of the maximum and
	// 32, less one: 40 gives 31. A maximum of 0 stays 0 and does not wrap round below it.
	for (const auto& [max, room] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}, {4, 3}, {32, 31}, {40, 31}})
		EXPECT_EQ(sb::shadowRoomCube(max), room) << max;

	const bool vxgi = ext::vulkan::settings::pipelines::vxgi;
	ext::vulkan::settings::pipelines::vxgi = false;
	namespace vk = ext::vulkan;
	Settings settings;
	settings.maxTextures2D = 40;
	settings.maxTexturesCube = 40;
	settings.maxTextures3D = 1;
	pod::Graph::Storage storage;
	pod::SceneTextures textures;
	textures.skybox = fakeTexture<vk::TextureCube>(0x200);
	// 35 textures, two 2-D maps and 33 cube maps each ask for more than the reachable slots can
	// give, while a maximum of 40 alone would hold the textures.
	for (int i = 0; i < 35; ++i) storage.texture2Ds["t" + std::to_string(i)] = fakeTexture<vk::Texture2D>(0x1000 + static_cast<std::uintptr_t>(i));
	for (int i = 0; i < 2; ++i) storage.shadow2Ds.push_back(fakeTexture<vk::Texture2D>(0x2000 + static_cast<std::uintptr_t>(i)));
	for (int i = 0; i < 33; ++i) storage.shadowCubes.push_back(fakeTexture<vk::TextureCube>(0x3000 + static_cast<std::uintptr_t>(i)));
	sb::TextureArrays arrays;
	test::LogCapture log;
	sb::planTextureArrays(arrays, storage, textures, settings);
	// Stops the test here if the length is wrong, since the checks below index the list directly.
	ASSERT_EQ(arrays.textures.size(), 40u + 40u + 1u);
	// The two 2-D maps in slots 30 and 31: the textures from 30 on are left out, past 31 there
	// are only empties.
	EXPECT_EQ(arrays.shadowSlot2D, 30u);
	// The two maps take their slots from the 32 first, which leaves 30 for textures: t29 is the
	// last one bound, and t30 to t34 are the five left out.
	EXPECT_EQ(arrays.textures[29], &storage.texture2Ds.map["t29"]);
	EXPECT_EQ(arrays.textures[30], &storage.shadow2Ds[0]);
	EXPECT_EQ(arrays.textures[31], &storage.shadow2Ds[1]);
	for (std::size_t i = 32; i < 40; ++i) EXPECT_EQ(arrays.textures[i], &vk::Texture2D::empty) << i;
	// Cube maps: 31 shadow maps, the sky box in slot 31.
	EXPECT_EQ(arrays.skyboxIndex, 31u);
	// The cube array begins after the 40 2-D places. Its 31 shadow maps end with number 30, so of
	// the 33 the last two are left out.
	EXPECT_EQ(arrays.textures[40 + 30], &storage.shadowCubes[30]);
	EXPECT_EQ(arrays.textures[40 + 31], &textures.skybox);
	for (std::size_t i = 32; i < 40; ++i) EXPECT_EQ(arrays.textures[40 + i], &vk::TextureCube::empty) << i;
	EXPECT_TRUE(log.has("The scene shaders bind 40 2-D, 40 cube and 1 3-D textures: left out 5 scene textures, 0 2-D shadow maps, 2 cube shadow maps and 0 "
						"volumes"));
	ext::vulkan::settings::pipelines::vxgi = vxgi;
}

TEST(ExtSceneFrame, AccumulationRestartsWhenEyeZerosViewMoves) {
	Settings settings;
	sb::BlockValues values;
	values.eyes[0].view = filled(1);
	values.eyes[1].view = filled(2);
	sb::SceneBlock block;
	// cachedBlock remembers a block under its key from one call to the next. The address of this
	// test's block makes the key its own, so that the first call below finds no entry.
	const std::string key = "compute:deferred:" + std::to_string(reinterpret_cast<std::uintptr_t>(&block));

	// The first call for a key resets, and its block has no previous view.
	EXPECT_TRUE(sb::cachedBlock(key, settings, values, false, block));
	EXPECT_EQ(wordAt<pod::Matrix4f>(block, 192), pod::Matrix4f{});
	// A still camera: no reset, the previous view is the cached one.
	EXPECT_FALSE(sb::cachedBlock(key, settings, values, false, block));
	// The new block's previous product equals its own, because the camera has not moved since the
	// cached call.
	EXPECT_EQ(wordAt<pod::Matrix4f>(block, 192), wordAt<pod::Matrix4f>(block, 128));
	// Eye 1 alone: no reset.
	values.eyes[1].view[3] += 5;
	EXPECT_FALSE(sb::cachedBlock(key, settings, values, false, block));
	// Eye 0 by 0.001 in one element: reset; by 0.00005: none.
	values.eyes[0].view[7] += 0.001f;
	EXPECT_TRUE(sb::cachedBlock(key, settings, values, false, block));
	// The element is about 8, where neighbouring floats lie roughly 0.000001 apart, so the step of
	// 0.00005 really changes it and is passed over only because it is small.
	values.eyes[0].view[7] += 0.00005f;
	EXPECT_FALSE(sb::cachedBlock(key, settings, values, false, block));
	// Rewritten bindings reset whatever the view.
	EXPECT_TRUE(sb::cachedBlock(key, settings, values, true, block));
	// The same graphic for another pipeline keeps an entry of its own.
	const std::string other = "compute:rt:" + std::to_string(reinterpret_cast<std::uintptr_t>(&block));
	EXPECT_TRUE(sb::cachedBlock(other, settings, values, false, block));
	// The first entry was not touched by the call for the other key: its view is still the one it
	// last saw, so there is no reset.
	EXPECT_FALSE(sb::cachedBlock(key, settings, values, false, block));
}
