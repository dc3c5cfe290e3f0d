// Lightmap baking without a device, on a clock that stands still: the bake's steps tick by tick
// (instances, accumulation, the trigger, the layers written), the scene's limits raised and given
// back, quitting or not, and what it refuses to bake.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <ext/behaviors/baking/behavior.h>
#include <ext/behaviors/scene/behavior.h>
#include <ext/main/main.h>
#include <zy/engine/graph/graph.h>
#include <zy/engine/object/hooks.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/rendermodes/rendertarget.h>
#include <zy/ext/vulkan/settings.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/io/path.h>
#include <zy/utils/time/frame_clock.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace {
	using Json = ext::json::Value;
	namespace vk = ext::vulkan;
	using SceneSettings = ext::ExtSceneBehavior::Metadata;

	// A data root with a graph folder "models/room/", a scene holding a storage of `instances`
	// instances, and a baking entity made as graph processing makes it.
	class BakingFixture : public ::testing::Test {
	protected:
		// Stands for the disk outside the data root: the root is its "data" subfolder, so a file
		// that escapes the root still lands where a test can look for it.
		zy::test::TemporaryFolder folder;
		test::FakeClock clock;
		// The engine's globals are copied here, when the fixture is constructed and before SetUp
		// changes them, so TearDown can put back what other tests in the process expect.
		std::string savedRoot = zy::io::root;
		bool registered = vk::settings::experimental::registerRenderMode;
		bool immediate = vk::settings::defaultCommandBufferImmediate;
		zy::Entity* scene = nullptr;
		// Keys held down, as the window would answer.
		std::vector<std::string> held;
		// Messages of the "system:Quit" calls, in order. The hook only records them, so a
		// requested quit doesn't end the test run.
		std::vector<std::string> quits;
		std::uint64_t quitHook = 0;

		zy::Timer<long long> savedTimer = zy::time::timer;
		double savedTime = zy::time::current;

		void SetUp() override {
			// The frame clock counts from the fake clock's start.
			zy::time::timer.start();
			zy::time::current = 0;
			vk::settings::experimental::registerRenderMode = false;
			// The trailing slash matters, because paths are made by plain concatenation:
			// graphFolder() appends "models/room/" directly.
			zy::io::root = folder.path() + "/data/";
			std::filesystem::create_directories(folder.file("data/models/room"));
			scene = &zy::scene::loadScene("Main", zy::Serializer(Json::parse(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})")));
			auto& limits = scene->getComponent<SceneSettings>();
			// Three different values, none of them one the bake sets, so a limit that isn't given
			// back, or is given back into the wrong field, shows in limits().
			limits.maxLights = 7;
			limits.maxShadows = -1;
			limits.shadowUpdates = 3;
			// The lambda holds a pointer to this fixture, so the hook must be removed by its id
			// before the fixture goes away.
			quitHook = zy::hooks.addHook("system:Quit", [this](ext::json::Value& payload) { quits.push_back(payload["message"].get<std::string>()); });
		}
		// The hook goes first, so nothing destroyed afterwards can reach the quits list. Entities
		// are then destroyed and collected before the graph storage they may use, and the saved
		// globals come back last.
		void TearDown() override {
			zy::hooks.removeHook("system:Quit", quitHook);
			zy::scene::destroy();
			zy::instantiator::collect();
			zy::graph::destroy(zy::graph::storage);
			vk::states::rebuild = false;
			vk::settings::experimental::registerRenderMode = registered;
			vk::settings::defaultCommandBufferImmediate = immediate;
			zy::io::root = savedRoot;
			zy::time::timer = savedTimer;
			zy::time::current = savedTime;
		}

		std::string graphFolder() const { return zy::io::root + "models/room/"; }

		// Indexing by "0", "1" and so on creates the missing entries. Entries already there are
		// kept, so a second call with the same count adds nothing.
		void instances(std::size_t count) {
			auto& storage = zy::graph::storageOf(*scene);
			for (std::size_t i = 0; i < count; ++i) storage.instances[std::to_string(i)];
		}

		// The graph root with the graph's "baking" settings and its folder as "root".
		zy::Entity& baker(Json baking) {
			// Filled in only when the test gives no root, which lets the refusal cases pass a bad
			// one of their own.
			if (!baking.contains("root")) baking["root"] = graphFolder();
			Json document = Json::parse(R"({"name": "Room", "behaviors": ["BakingBehavior"]})");
			document["metadata"]["baking"] = baking;
			zy::Entity& made = scene->loadChild(zy::Serializer(document), true);
			zy::scene::invalidateGraphs();
			return made;
		}

		// The set-up initialize queued two seconds ahead, run now; the mode as the renderer leaves
		// it after its first submission.
		void setUp(zy::Entity& entity) {
			// Calling the hook directly runs the set-up at once, without moving the clock by the
			// two seconds it is queued for.
			entity.callHook("entity:PostInitialization.%UID%");
			// A refused bake has no render mode, and getComponent would add one. The check keeps
			// the later test for its absence meaningful.
			if (entity.hasComponent<vk::RenderTargetRenderMode>()) entity.getComponent<vk::RenderTargetRenderMode>().executed = true;
		}

		// One tick's log messages of the bake.
		std::vector<std::string> tick(zy::Entity& entity) {
			test::LogCapture log;
			// The key query looks into the held list at the time of the call, so a test changes
			// the pressed keys between ticks just by assigning the list.
			ext::baking::tick(entity, [this](const std::string& key) { return std::find(held.begin(), held.end(), key) != held.end(); });
			return log.messages();
		}

		static bool has(const std::vector<std::string>& lines, const std::string& text) {
			return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
		}
		// Keeps the lines in the order they were logged, which lets the tests check the order of
		// the layers as well as their number.
		static std::vector<std::string> writes(const std::vector<std::string>& lines) {
			std::vector<std::string> found;
			for (const auto& line : lines)
				if (line.starts_with("Writing to ")) found.push_back(line);
			return found;
		}

		// In the order lights, shadows, shadow updates: the scene's own values read {7, -1, 3},
		// and a running bake without a shadow limit reads {1024, 1024, 1024}.
		std::array<std::int64_t, 3> limits() const {
			const auto& settings = scene->getComponent<SceneSettings>();
			return {settings.maxLights, settings.maxShadows, settings.shadowUpdates};
		}

		// Ticks until the bake is written or `most` ticks have gone; the messages of every tick.
		std::vector<std::vector<std::string>> bake(zy::Entity& entity, int most = 20) {
			// The done flag is read before each tick, so the last element holds the messages of
			// the tick that finished the bake, and the size is the number of ticks it took. A bake
			// that is already done gives an empty list; one that waits gives exactly `most`
			// elements.
			std::vector<std::vector<std::string>> ticks;
			for (int i = 0; i < most && !entity.getComponent<ext::BakingBehavior::Metadata>().done; ++i) ticks.push_back(tick(entity));
			return ticks;
		}

		// Two scene ticks, each a second on: the first fires what the bake queued on the scene,
		// the second deletes what that asked to delete.
		void sceneTicks() {
			for (int i = 0; i < 2; ++i) {
				// The fake clock counts microseconds, so this is one second.
				clock.advance(1'000'000);
				zy::scene::tick();
			}
		}

		// Compares addresses only and never reads the entity, because after sceneTicks() the
		// reference may name one that has been deleted.
		bool sceneHolds(const zy::Entity& entity) {
			bool found = false;
			scene->process([&](zy::Entity* e) { found = found || e == &entity; });
			return found;
		}
	};

	// Two names for one fixture, so bakes that run and input that is refused are reported as
	// separate suites.
	class BakingBehavior : public BakingFixture {};
	class BakingBadInput : public BakingFixture {};
}

TEST_F(BakingBehavior, ThreeInstancesBakeOneATickAndAreWrittenTheTickAccumulationEnds) {
	instances(3);
	zy::Entity& entity = baker(Json::parse(R"({"enabled": true, "resolution": 32})"));
	// The limits are already raised once the entity is loaded, before its set-up has run.
	EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{1024, 1024, 1024})) << "every light casts its shadow while the bake runs";
	setUp(entity);
	const auto& mode = entity.getComponent<vk::RenderTargetRenderMode>();
	EXPECT_EQ(mode.metadata.name.str(), "B:" + std::to_string(entity.getUid()));
	EXPECT_EQ(mode.metadata.pipeline, "baking");
	EXPECT_EQ(mode.width, 32u);

	// Five ticks for three instances: tick 0 configures the graphic, ticks 1 to 3 bake instances 0
	// to 2, and tick 4 ends accumulation, writes and restores the limits. In general a bake takes
	// the instance count plus two.
	const auto ticks = bake(entity);
	ASSERT_EQ(ticks.size(), 5u);
	EXPECT_TRUE(has(ticks[0], "Graphic configured, ready to bake 1 lightmaps"));
	for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(ticks[1 + i], "Baking instance ID " + std::to_string(i) + " / 3")) << i;
	EXPECT_FALSE(has(ticks[3], "Writing to"));
	EXPECT_TRUE(has(ticks[4], "Finished accumulating lightmaps"));
	ASSERT_EQ(writes(ticks[4]).size(), 1u) << "written in the tick accumulation ends";
	EXPECT_EQ(writes(ticks[4])[0], "Writing to " + graphFolder() + "lightmap.0.png: false") << "no device: nothing read back, nothing written";
	EXPECT_TRUE(has(ticks[4], "Reverted shadow limits"));
	EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{7, -1, 3}));

	// The quit and the removal are queued on the scene, so neither is visible until the scene
	// itself ticks.
	sceneTicks();
	EXPECT_EQ(quits, std::vector<std::string>{"Termination after lightmap baking requested."});
	EXPECT_FALSE(sceneHolds(entity)) << "the baking entity is removed";
}

TEST_F(BakingBehavior, LayersAreWrittenInOrderAndNoneMakesOne) {
	instances(1);
	// Pairs of the layers asked for and the files expected: zero layers still gives one. Both
	// rounds share the scene and its single instance, and quitting is turned off.
	for (const auto& [layers, expected] : std::vector<std::pair<int, int>>{{4, 4}, {0, 1}}) {
		zy::Entity& entity = baker(Json{{"resolution", 8}, {"layers", layers}, {"trigger", {{"quits", false}}}});
		setUp(entity);
		const auto ticks = bake(entity);
		// Without this stop, an empty list would make ticks.back() undefined.
		ASSERT_FALSE(ticks.empty());
		const auto written = writes(ticks.back());
		ASSERT_EQ(written.size(), std::size_t(expected)) << layers;
		for (int i = 0; i < expected; ++i) EXPECT_EQ(written[std::size_t(i)], "Writing to " + graphFolder() + "lightmap." + std::to_string(i) + ".png: false");
	}
}

TEST_F(BakingBehavior, KeyModeWaitsForItsKey) {
	instances(2);
	zy::Entity& entity = baker(Json::parse(R"({"resolution": 8, "trigger": {"mode": "key", "value": "Space"}})"));
	setUp(entity);
	// With two instances, accumulation ends in tick 3, after one tick to configure and two to
	// bake. The remaining six ticks of the ten show that the bake goes on waiting without writing.
	const auto waiting = bake(entity, 10);
	ASSERT_EQ(waiting.size(), 10u);
	EXPECT_TRUE(has(waiting[3], "Finished accumulating lightmaps"));
	for (const auto& lines : waiting) EXPECT_TRUE(writes(lines).empty());
	EXPECT_EQ(limits()[0], 1024) << "the limits stay raised while the bake waits";

	// Accumulation is already complete, so the first tick that sees the key writes and finishes.
	held = {"Space"};
	const auto lines = tick(entity);
	EXPECT_EQ(writes(lines).size(), 1u);
	EXPECT_TRUE(entity.getComponent<ext::BakingBehavior::Metadata>().done);
}

TEST_F(BakingBehavior, QuittingFollowsABooleanOnly) {
	instances(1);
	// The string "no" is not a boolean, so it is ignored and the bake quits as it does by default;
	// only a real false prevents it. The loop variable hides the fixture's list of the same name,
	// hence the this-> below.
	for (const auto& [quits, expected] : std::vector<std::pair<Json, bool>>{{false, false}, {"no", true}}) {
		this->quits.clear();
		zy::Entity& entity = baker(Json{{"resolution", 8}, {"trigger", {{"quits", quits}}}});
		setUp(entity);
		bake(entity);
		// Checked before the scene ticks: the limits come back with the bake's last tick, whether
		// or not a quit follows.
		EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{7, -1, 3})) << quits;
		sceneTicks();
		EXPECT_EQ(this->quits.size(), expected ? 1u : 0u) << quits;
		EXPECT_FALSE(sceneHolds(entity)) << quits;
	}
}

// Each bake keeps its own progress: a second bake in the same run bakes every instance again.
TEST_F(BakingBehavior, ASecondBakeBakesEveryInstanceAgain) {
	instances(2);
	for (int round = 0; round < 2; ++round) {
		zy::Entity& entity = baker(Json::parse(R"({"resolution": 8, "trigger": {"quits": false}})"));
		setUp(entity);
		const auto ticks = bake(entity);
		// Two instances plus two ticks, in both rounds. Progress carried over from the first bake
		// would make the second one shorter.
		ASSERT_EQ(ticks.size(), 4u) << round;
		EXPECT_TRUE(has(ticks[2], "Baking instance ID 1 / 2")) << round;
		EXPECT_EQ(writes(ticks[3]).size(), 1u) << round;
	}
}

// The document's shadow limit is known only at the set-up: the limits follow it from then on.
TEST_F(BakingBehavior, TheDocumentsShadowLimitIsAppliedOnceRead) {
	instances(1);
	zy::Entity& entity = baker(Json::parse(R"({"resolution": 8, "shadows": 64})"));
	// Loading alone raises the limit to the default of 1024; the 64 in the document takes effect
	// in the set-up below.
	EXPECT_EQ(limits()[1], 1024);
	setUp(entity);
	EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{64, 64, 64}));
	EXPECT_EQ(entity.getComponent<ext::BakingBehavior::Metadata>().uniforms.shadows, 64u);
	// The first tick configures and the second bakes the only instance. After that only the shadow
	// updates return to the scene's 3, while lights and shadows stay at 64 until the bake is
	// written.
	tick(entity);
	tick(entity);
	EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{64, 64, 3})) << "per-frame redraws go back to the scene's while baking";
	bake(entity);
	EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{7, -1, 3}));
}

TEST_F(BakingBadInput, WhatCannotBeBakedIsRefusedAndTheSceneGetsItsLimitsBack) {
	instances(1);
	// Each document is paired with a part of the message it must produce. A missing size, a size
	// that is text and a size of zero share one reason. The output of 300 letters is built at run
	// time to exceed the length a file name may have.
	const std::vector<std::pair<std::string, std::string>> cases{
		{R"({"enabled": true})", "gives no lightmap size"},
		{R"({"resolution": "big"})", "gives no lightmap size"},
		{R"({"resolution": 0})", "gives no lightmap size"},
		{R"({"resolution": 100000})", "past the device's"},
		{R"({"resolution": 8, "layers": -1})", "lightmap layers are past"},
		{R"({"resolution": 8, "output": "../../x.png"})", "leads outside the graph's folder"},
		{R"({"resolution": 8, "output": "/etc/x.png"})", "leads outside the graph's folder"},
		{R"({"resolution": 8, "output": "https://example.invalid/x.png"})", "leads outside the graph's folder"},
		{R"({"resolution": 8, "output": ")" + std::string(300, 'n') + R"(.%i.png"})", "its name is longer than the system allows"},
		{R"({"resolution": 8, "root": "/etc/"})", "is not inside the data root"},
		{R"({"resolution": 8, "root": "https://example.invalid/models/"})", "is not inside the data root"},
	};
	for (const auto& [document, reason] : cases) {
		zy::Entity& entity = baker(Json::parse(document));
		// Starts after the entity is loaded, so the refusal has to be logged by the set-up itself.
		test::LogCapture log;
		setUp(entity);
		const auto lines = log.lines();
		EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
			return line.find("[ERROR]") != std::string::npos && line.find("Lightmap baking of Room refused") != std::string::npos &&
				line.find(reason) != std::string::npos;
		})) << document;
		EXPECT_FALSE(entity.hasComponent<vk::RenderTargetRenderMode>()) << document;
		// Loading had raised the limits, so a refusal has to undo that too, not just skip the
		// bake.
		EXPECT_EQ(limits(), (std::array<std::int64_t, 3>{7, -1, 3})) << document;
		EXPECT_TRUE(tick(entity).empty()) << document;
		sceneTicks();
		EXPECT_FALSE(sceneHolds(entity)) << document;
	}
	// None of the documents turns quitting off, so this shows that a refused bake doesn't ask for
	// the quit that a finished one would.
	EXPECT_TRUE(quits.empty());
	// From data/models/room/, "../../x.png" leads to data/x.png. The next line looks one level
	// higher, outside the data root.
	EXPECT_FALSE(std::filesystem::exists(folder.file("data/x.png")));
	EXPECT_FALSE(std::filesystem::exists(folder.file("x.png")));
}

// A downloaded graph lies in the download cache, named by its address's digest: never baked.
TEST_F(BakingBadInput, OutputsStayInTheGraphsOwnFolder) {
	std::string refusal;
	EXPECT_EQ(ext::baking::outputPattern("", graphFolder(), refusal), graphFolder() + "lightmap.%i.png") << refusal;
	// The leading "./" is dropped from the result, while the %i stays in place for the layer
	// number.
	EXPECT_EQ(ext::baking::outputPattern("./baked/light.%i.png", graphFolder(), refusal), graphFolder() + "baked/light.%i.png") << refusal;
	std::filesystem::create_directories(folder.file("data/cache/http"));
	EXPECT_TRUE(ext::baking::outputPattern("", zy::io::root + "cache/http/", refusal).empty());
	EXPECT_NE(refusal.find("was downloaded"), std::string::npos) << refusal;
	// This leads to models/other/, which is still inside the data root: the boundary is the
	// graph's own folder, not the root.
	EXPECT_TRUE(ext::baking::outputPattern("../other/x.png", graphFolder(), refusal).empty());
}
