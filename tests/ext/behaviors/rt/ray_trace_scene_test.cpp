// The ray-traced scene behavior without a device: its settings, the output extent, the readiness
// timer, the "Compute:RT" mode it makes and when it builds the top-level structure again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <ext/behaviors/rt/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/graphic.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/math/matrix.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace {
	using Metadata = ext::RayTraceSceneBehavior::Metadata;
	using Json = ext::json::Value;
	namespace vk = ext::vulkan;

	// Each test starts from a freshly loaded scene and zeroed shared state, then sets the behavior
	// up through `start` and steps it with `tick`. The member initialisers run in order before
	// `SetUp`, so the configuration and the registration switch are saved before the scene is
	// loaded and before a test can change them.
	class RayTraceScene : public ::testing::Test {
	protected:
		zy::Serializer savedConfig = ext::config;
		bool registered = vk::settings::experimental::registerRenderMode;

		// The build counter belongs to the process and the tests compare it with absolute numbers,
		// so it has to start at zero.
		void SetUp() override { ext::rt::resetShared(); }
		// The scene is destroyed and collected before the mode is removed, so no entity is left
		// drawing in it. The two renderer flags are cleared because set-up and builds may raise
		// them, and a later suite would otherwise see them.
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			if (vk::hasRenderMode(ext::rt::modeName)) vk::removeRenderMode(vk::getRenderMode(ext::rt::modeName), true);
			ext::config = savedConfig;
			vk::settings::experimental::registerRenderMode = registered;
			vk::states::rebuild = false;
			vk::states::frameAccumulateReset = false;
			ext::rt::resetShared();
		}

		// The text is spliced in as a whole JSON value, and the result replaces the entire
		// configuration instead of merging into it.
		void configure(const std::string& rt) { ext::config = zy::Serializer(Json::parse(R"({"engine": {"scenes": {"rt": )" + rt + "}}}")); }

		// Reads the settings through a throwaway entity, so the scene stays untouched. The result
		// still depends on `ext::config`, which fills in the keys the document lacks.
		static Metadata read(const std::string& document) {
			zy::Entity entity;
			zy::Serializer serializer(Json::parse(document));
			Metadata metadata;
			metadata.deserialize(entity, serializer);
			return metadata;
		}

		zy::Entity& scene = zy::scene::loadScene("Main", zy::Serializer(Json::parse(R"({"name": "Main"})")));

		// A scene entity set up as the scene load binds the behavior, with this "rt" document.
		Metadata& start(const std::string& rt) {
			// The whole document is replaced, so nothing from an earlier `start` in the same test
			// remains in it. The returned reference is the scene's own component: fields changed
			// through it are what the next tick sees.
			scene.getComponent<zy::Serializer>() = zy::Serializer(Json::parse(R"({"name": "Main", "rt": )" + rt + "}"));
			ext::RayTraceSceneBehavior::initialize(scene);
			return scene.getComponent<Metadata>();
		}

		// A drawn entity whose graphic carries one bottom-level structure (a stand-in handle).
		vk::Graphic& drawn(const std::string& name, std::uintptr_t handle) {
			zy::Entity& entity = scene.loadChild(zy::Serializer(Json::parse(R"({"name": ")" + name + R"("})")), true);
			// The child was added after the scene was loaded, so the cached graphs are dropped for
			// the next tick to find it.
			zy::scene::invalidateGraphs();
			auto& graphic = entity.getComponent<vk::Graphic>();
			vk::AccelerationStructure bottom;
			bottom.handle = reinterpret_cast<VkAccelerationStructureKHR>(handle);
			// Different handles get different addresses: 0x100 gives 0x10000 and 0x200 gives
			// 0x20000.
			bottom.deviceAddress = handle * 256;
			bottom.aliased = true;
			graphic.accelerationStructures.bottom.push_back(bottom);
			return graphic;
		}

		// Adds the instance, or resets an existing one under that key to the identity. The
		// reference is good only until another instance is added, since the storage may move.
		pod::Instance& instance(const std::string& key) {
			auto& added = zy::graph::storageOf(scene).instances[key];
			added.model = zy::matrix::identity();
			return added;
		}

		std::uint64_t builds() const { return ext::rt::shared().builds; }
		void tick() { ext::RayTraceSceneBehavior::tick(scene); }
	};

	// Counts lines rather than occurrences, and only those that carry both the warning tag and the
	// text.
	std::size_t warningsWith(const test::LogCapture& log, const std::string& text) {
		std::size_t found = 0;
		for (const auto& line : log.lines())
			if (line.find("[WARNING]") != std::string::npos && line.find(text) != std::string::npos) ++found;
		return found;
	}
}

TEST_F(RayTraceScene, TheConfigurationFillsWhatTheSceneLacks) {
	configure(R"({"samples": 4, "paths": 2, "full": false, "filter": "linear", "size": [320, 200], "defaultRayBounds": [0.01, 100],
		"readyTimer": 1.5, "frameAccumulationMinimum": 3.7})");
	// With an empty document each value must come from the configuration or, failing that, from
	// the field's default.
	const Metadata fromConfig = read("{}");
	EXPECT_EQ(fromConfig.samples, 4);
	EXPECT_EQ(fromConfig.paths, 2);
	EXPECT_FALSE(fromConfig.full);
	EXPECT_EQ(fromConfig.filter, 1u);
	EXPECT_EQ(fromConfig.size.x, 320u);
	EXPECT_EQ(fromConfig.size.y, 200u);
	EXPECT_EQ(fromConfig.defaultRayBounds.y, 100.0f);
	EXPECT_EQ(fromConfig.readyTimer, 1.5f);
	EXPECT_EQ(fromConfig.frameAccumulationMinimum, 3) << "a float count is truncated";
	EXPECT_EQ(fromConfig.alphaTestOffset, 0.001f) << "a key nobody sets keeps its default";

	// The scene's own keys stay; a null takes the configuration's; wrong kinds leave the field.
	const Metadata own = read(R"({"rt": {"samples": 8, "paths": null, "full": "yes", "size": [64, "wide"], "defaultRayBounds": [1], "alphaTestOffset": 0.5}})");
	EXPECT_EQ(own.samples, 8);
	EXPECT_EQ(own.paths, 2);
	EXPECT_TRUE(own.full) << "not a boolean: the default stays";
	EXPECT_EQ(own.size.x, 64u);
	EXPECT_EQ(own.size.y, 0u) << "an entry that is no number keeps its component; the scene's own size is not merged below one level";
	EXPECT_EQ(own.defaultRayBounds.x, 0.001f) << "bounds are read only as a pair of numbers";
	EXPECT_EQ(own.alphaTestOffset, 0.5f);

	// The merge lands in the document; serialize writes every setting as it is held.
	zy::Entity entity;
	// The configuration set at the top is still active, so `paths` arrives as 2 while the
	// document's own 8 for `samples` wins.
	zy::Serializer document(Json::parse(R"({"rt": {"samples": 8}})"));
	Metadata metadata;
	metadata.deserialize(entity, document);
	EXPECT_EQ(static_cast<const Json&>(document)["rt"]["paths"], 2);
	EXPECT_EQ(static_cast<const Json&>(document)["rt"]["samples"], 8);
	zy::Serializer written(Json::object());
	metadata.serialize(entity, written);
	EXPECT_EQ(static_cast<const Json&>(written)["rt"]["samples"], 8);
	EXPECT_EQ(static_cast<const Json&>(written)["rt"]["paths"], 2);
	// A round trip: the written document is read into fresh settings and written again. A setting
	// that is written in one form and read in another would make the two documents differ.
	zy::Serializer again(static_cast<const Json&>(written));
	Metadata back;
	back.deserialize(entity, again);
	zy::Serializer rewritten(Json::object());
	back.serialize(entity, rewritten);
	EXPECT_EQ(static_cast<const Json&>(rewritten), static_cast<const Json&>(written)) << "what is written reads back the same";
}

TEST_F(RayTraceScene, FilterNamesAreReadWithoutRegardToCase) {
	struct Case {
		const char* document;
		std::uint32_t filter;
		const char* warning;
	};
	// A null warning means the row must be silent. The upper-case "CUBIC" row expects the name in
	// lower case, because the message shows it after folding. A number is not a name, so it leaves
	// the default without a warning.
	const Case cases[] = {
		{R"({"rt": {"filter": "LINEAR"}})", 1, nullptr},
		{R"({"rt": {"filter": "Nearest"}})", 0, nullptr},
		{R"({"rt": {"filter": "cubic"}})", 0, "Invalid Filter enum string specified: cubic"},
		{R"({"rt": {"filter": "CUBIC"}})", 0, "Invalid Filter enum string specified: cubic"},
		{R"({"rt": {"filter": 1}})", 0, nullptr},
	};
	for (const auto& c : cases) {
		test::LogCapture log;
		EXPECT_EQ(read(c.document).filter, c.filter) << c.document;
		// Searching for the common start of the message also catches a warning in the rows that
		// expect none.
		EXPECT_EQ(warningsWith(log, "Invalid Filter enum string specified"), c.warning ? 1u : 0u) << c.document;
		if (c.warning) {
			EXPECT_EQ(warningsWith(log, c.warning), 1u) << testing::PrintToString(log.lines());
		}
	}
	// An unknown name keeps what was read before.
	zy::Entity entity;
	Metadata metadata;
	zy::Serializer linear(Json::parse(R"({"rt": {"filter": "linear"}})")), cubic(Json::parse(R"({"rt": {"filter": "cubic"}})"));
	// Both documents go into the same object. The first sets the filter to 1 and the second must
	// leave that in place, not fall back to the default 0.
	metadata.deserialize(entity, linear);
	metadata.deserialize(entity, cubic);
	EXPECT_EQ(metadata.filter, 1u);
}

TEST_F(RayTraceScene, AZeroSizeComponentIsTheRenderersOwn) {
	struct Case {
		const char* size;
		std::uint32_t width, height;
	};
	// Each axis is decided on its own: with a renderer of 1280 by 720, "[0, 600]" takes the width
	// from the renderer and keeps 600 as the height.
	for (const Case& c : {Case{"[0, 600]", 1280, 600}, Case{"[0, 0]", 1280, 720}, Case{"[320, 0]", 320, 720}, Case{"[64, 48]", 64, 48}}) {
		const Metadata metadata = read(std::string(R"({"rt": {"size": )") + c.size + "}}");
		const auto extent = ext::rt::outputSize(metadata.size, 1280, 720);
		EXPECT_EQ(extent.x, c.width) << c.size;
		EXPECT_EQ(extent.y, c.height) << c.size;
	}
}

// The readiness timer on a clock moved by hand: the first check of a timer counts as the whole
// wait; a scene that comes after waits its own time from the moment the one before became ready.
TEST_F(RayTraceScene, AScenesReadinessWaitsForItsTimer) {
	// The clock is replaced before the timer is made, so time passes only through `advance`.
	test::FakeClock clock;
	ext::rt::Readiness readiness;
	Metadata first;
	first.readyTimer = 2;
	EXPECT_TRUE(ext::rt::checkReady(readiness, first));
	EXPECT_TRUE(first.ready);

	Metadata next;
	next.readyTimer = 2;
	EXPECT_FALSE(ext::rt::checkReady(readiness, next));
	// The steps are in microseconds: 1.5 s is short of the 2 s wait, and 0.501 s more brings it to
	// 2.001 s.
	clock.advance(1'500'000);
	EXPECT_FALSE(ext::rt::checkReady(readiness, next));
	EXPECT_FALSE(next.ready);
	clock.advance(501'000);
	EXPECT_TRUE(ext::rt::checkReady(readiness, next));
	EXPECT_TRUE(next.ready);

	// The timer restarted there: a third scene waits again, one without a wait does not.
	Metadata third;
	third.readyTimer = 0.25f;
	EXPECT_FALSE(ext::rt::checkReady(readiness, third));
	Metadata immediate;
	EXPECT_TRUE(ext::rt::checkReady(readiness, immediate));

	// The tick waits with the process-wide timer: nothing is built, the request is kept.
	vk::settings::experimental::registerRenderMode = false;
	instance("0");
	drawn("Cube", 0x100);
	// With `full` off, the tick can build without any render mode being registered.
	auto& metadata = start(R"({"full": false, "readyTimer": 3})");
	metadata.rebuild = true;
	tick();
	EXPECT_TRUE(metadata.ready) << "the process's first check";
	EXPECT_EQ(builds(), 1u);
	EXPECT_FALSE(metadata.rebuild);
	// Clearing `ready` by hand sends the behavior through the wait again. The clock has not moved
	// since the first tick became ready, so the 3 s run from there: 2.999 s is too early, 3.001 s
	// is enough.
	metadata.ready = false;
	metadata.rebuild = true;
	tick();
	clock.advance(2'999'000);
	tick();
	EXPECT_EQ(builds(), 1u);
	EXPECT_TRUE(metadata.rebuild) << "a tick that waits takes nothing";
	clock.advance(2'000);
	tick();
	EXPECT_TRUE(metadata.ready);
	EXPECT_EQ(builds(), 2u);
}

// The tick's decision, made on stand-in structures: before the first set-up every tick with
// geometry builds; after it only a change of geometry, a move past the tolerance or a request does.
TEST_F(RayTraceScene, AStaticSceneBuildsOnceAndOnlyChangesOrARequestRebuild) {
	vk::settings::experimental::registerRenderMode = false;
	instance("0");
	instance("1");
	// Looked up after the last instance is added: the records lie in one array, which moves as it grows.
	auto& cube = zy::graph::storageOf(scene).instances.at("0");
	drawn("Cube", 0x100);
	auto& metadata = start(R"({"full": false, "ready": true})");

	tick();
	tick();
	EXPECT_EQ(builds(), 2u) << "not set up yet: every tick builds";
	EXPECT_TRUE(vk::states::frameAccumulateReset) << "a build restarts accumulation";

	// Set up (on a device, once the target has its ray-generation shader).
	metadata.initialized = true;
	for (int i = 0; i < 5; ++i) tick();
	EXPECT_EQ(builds(), 2u) << "static";

	// Element 12 is the x translation. The step of 0.001 lies above the tolerance, and the quiet
	// tick that follows shows that the build stored the new matrix as the one to compare with.
	cube.model[12] += 0.001f;
	tick();
	EXPECT_EQ(builds(), 3u) << "moved by 0.001";
	tick();
	EXPECT_EQ(builds(), 3u);

	// This step is below the tolerance, so the difference is ignored.
	cube.model[13] += 0.00005f;
	tick();
	EXPECT_EQ(builds(), 3u) << "moved by 0.00005";

	metadata.rebuild = true;
	tick();
	EXPECT_EQ(builds(), 4u) << "asked for";
	EXPECT_FALSE(metadata.rebuild) << "the request is taken";
	tick();
	EXPECT_EQ(builds(), 4u) << "once";

	// Adding an instance may move the array, so `cube` must not be used from here on.
	instance("2");
	tick();
	EXPECT_EQ(builds(), 5u) << "another instance";
	auto& lamp = drawn("Lamp", 0x200);
	tick();
	EXPECT_EQ(builds(), 6u) << "another graphic";
	// Only the handle changes while the number of graphics and structures stays the same, so
	// comparing counts alone would miss this rebuild.
	lamp.accelerationStructures.bottom.front().handle = reinterpret_cast<VkAccelerationStructureKHR>(std::uintptr_t{0x300});
	tick();
	EXPECT_EQ(builds(), 7u) << "a bottom-level structure built again";
	tick();
	EXPECT_EQ(builds(), 7u);
}

TEST_F(RayTraceScene, WithoutInstancesOrStructuresNothingIsDecided) {
	vk::settings::experimental::registerRenderMode = false;
	// The scene is ready and a rebuild is requested from the start, so only the missing geometry
	// can hold the build back.
	auto& metadata = start(R"({"full": false, "ready": true, "rebuild": true})");
	tick();
	zy::Entity& bare = scene.loadChild(zy::Serializer(Json::parse(R"({"name": "Bare"})")), true);
	// Asking for the component creates it, which gives a graphic with an empty list of
	// bottom-level structures. Together with the instance added below, this covers a scene that
	// has instances but no structures.
	bare.getComponent<vk::Graphic>();
	zy::scene::invalidateGraphs();
	instance("0");
	tick();
	EXPECT_EQ(builds(), 0u) << "no graphic carries a bottom-level structure";
	EXPECT_TRUE(metadata.rebuild) << "the request waits for geometry";
	drawn("Cube", 0x100);
	tick();
	EXPECT_EQ(builds(), 1u);
	EXPECT_FALSE(metadata.rebuild);
}

TEST_F(RayTraceScene, TheFullFormMakesComputeRTOnceAndTracesOnTheScenesGraphic) {
	{
		// The capture is limited to this block, so it checks only that the first set-up logs
		// nothing.
		test::LogCapture log;
		auto& metadata = start(R"({"full": true, "ready": true})");
		EXPECT_TRUE(metadata.full);
		EXPECT_EQ(log.lines().size(), 0u) << testing::PrintToString(log.lines());
	}
	ASSERT_TRUE(vk::hasRenderMode(ext::rt::modeName));
	auto* mode = vk::getRenderMode(ext::rt::modeName);
	EXPECT_EQ(mode->getName(), ext::rt::modeName);
	EXPECT_EQ(mode->metadata.type, vk::settings::pipelines::names::rt);
	EXPECT_EQ(mode->metadata.pipelines, (zy::stl::vector<std::string>{vk::settings::pipelines::names::rt}));
	EXPECT_FALSE(mode->execute) << "idle until the output exists";
	EXPECT_EQ(mode->getBlitter().descriptor.renderMode, "Swapchain");
	EXPECT_EQ(mode->metadata.json["shaders"]["vertex"], "/shaders/display/renderTarget/vert.spv");
	EXPECT_EQ(mode->metadata.json["shaders"]["fragment"], "/shaders/display/renderTarget/frag.spv");

	// Another set-up finds the mode made.
	ext::RayTraceSceneBehavior::initialize(scene);
	// Looking the mode up by name would succeed with duplicates too, so the matches are counted.
	EXPECT_EQ(vk::getRenderModes(ext::rt::modeName).size(), 1u);

	instance("0");
	drawn("Cube", 0x100);
	// The scene's own graphic is checked only after a tick with geometry, once a build has
	// happened.
	tick();
	EXPECT_EQ(builds(), 1u);
	ASSERT_TRUE(scene.hasComponent<vk::Graphic>());
	EXPECT_EQ(scene.getComponent<vk::Graphic>().descriptor.renderMode, ext::rt::modeName) << "the ray-generation graphic draws in the mode";
}

TEST_F(RayTraceScene, WithoutTheFullFormOrRegistrationNoModeIsMade) {
	// Registration is still allowed here, so the absence of the mode comes from `full` alone. The
	// second half reverses this: `full` is requested but registration is off, and set-up turns
	// `full` back to false with one warning.
	start(R"({"full": false})");
	EXPECT_FALSE(vk::hasRenderMode(ext::rt::modeName));

	vk::settings::experimental::registerRenderMode = false;
	test::LogCapture log;
	auto& metadata = start(R"({"full": true})");
	EXPECT_FALSE(metadata.full) << "the structure goes to the lighting pass";
	EXPECT_FALSE(vk::hasRenderMode(ext::rt::modeName));
	EXPECT_EQ(warningsWith(log, "needs render-mode registration"), 1u) << testing::PrintToString(log.lines());
}

// Calls the decision directly, without a scene or a tick. The last two arguments of `rebuildDue`
// say whether set-up is done and whether a rebuild was requested; either one can force a build
// even when the inputs match.
TEST_F(RayTraceScene, TheDecisionComparesEveryElementAgainstTheTolerance) {
	ext::rt::BuildInputs previous;
	ext::rt::SceneInputs current;
	pod::Instance a, b;
	a.model = b.model = zy::matrix::identity();
	// The current inputs hold pointers, so later edits to `b` show up in them. `keep` has to copy
	// the matrices, or the kept side would change along with them and no move would be noticed.
	current.instances = {&a, &b};
	ext::rt::keep(previous, current);
	EXPECT_FALSE(ext::rt::rebuildDue(previous, current, true, false));
	EXPECT_TRUE(ext::rt::rebuildDue(previous, current, false, false)) << "not set up";
	EXPECT_TRUE(ext::rt::rebuildDue(previous, current, true, true)) << "asked for";
	// Only the second instance moves, one element at a time, so a comparison that stops at the
	// first instance or skips an element fails. The two steps bracket the tolerance: 0.0002 must
	// trigger a build, and 0.00005 in the negative direction must not. Each step is undone before
	// the next; the rounding left behind is far below the tolerance.
	for (std::size_t e = 0; e < 16; ++e) {
		b.model[e] += 0.0002f;
		EXPECT_TRUE(ext::rt::rebuildDue(previous, current, true, false)) << "element " << e;
		b.model[e] -= 0.0002f;
		b.model[e] -= 0.00005f;
		EXPECT_FALSE(ext::rt::rebuildDue(previous, current, true, false)) << "element " << e;
		b.model[e] += 0.00005f;
	}
	// The remaining instance is unchanged, so the difference in count alone has to trigger the
	// build.
	current.instances.pop_back();
	EXPECT_TRUE(ext::rt::rebuildDue(previous, current, true, false)) << "one instance fewer";
}
