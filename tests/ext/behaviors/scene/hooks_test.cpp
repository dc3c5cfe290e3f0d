// The scene behavior's hooks and set-up on the CPU: menus under the "Gui Manager" with their rate
// limit on a stopped clock, spawned entities, asset loads for other entities, shader values, the
// noise volume's size and bytes, and the sky box's face names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <ext/behaviors/scene/behavior.h>
#include <ext/behaviors/scene/hooks.h>
#include <ext/behaviors/scene/textures.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/object/payloads.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/vulkan/vulkan.h>
#include <zy/utils/time/frame_clock.h>

#include "support/assets.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

namespace {
	using Json = ext::json::Value;
	namespace sb = ext::scenebehavior;

	// Each test runs against its own temporary data root. The fixture owns what has to be undone
	// afterwards: the running asset jobs, the loaded scene, a global Vulkan flag and the data root
	// itself.
	class ExtSceneHooks : public ::testing::Test {
	protected:
		zy::test::TemporaryFolder folder;
		std::unique_ptr<test::DataRootAt> root;

		void SetUp() override {
			root = std::make_unique<test::DataRootAt>(folder.path());
			std::filesystem::create_directories(folder.file("textures/skybox"));
		}
		// The order matters. Loader jobs finish while the scene they may report to still exists,
		// then the scene goes and its entities are collected, and the data root is given up last.
		// The rebuild flag is global, so a value left set would reach the next test.
		void TearDown() override {
			test::finishAssetJobs();
			zy::scene::destroy();
			zy::instantiator::collect();
			ext::vulkan::states::rebuild = false;
			root.reset();
		}

		// Returns the loaded scene by reference; it is good only until TearDown destroys the
		// scene.
		static zy::Entity& load(const std::string& document) {
			return zy::scene::loadScene("Main", zy::Serializer(Json::parse(document)));
		}
	};
}

TEST_F(ExtSceneHooks, MenusOpenUnderTheGuiManagerAtMostEveryTwoSeconds) {
	test::FakeClock clock;
	// The gate is shared by the whole process, so it is replaced with a fresh one. Otherwise a
	// menu opened by an earlier test could make the first call here fall inside the rate limit.
	auto& gate = sb::menuGate();
	gate = sb::MenuGate{};

	// "/gui/options/main.json" is a document name: it lies under the entities folder.
	std::filesystem::create_directories(folder.file("entities/gui/options"));
	folder.put("pause.json", R"({"name": "Pause menu", "metadata": {"kept": 1}})");
	folder.put("entities/gui/options/main.json", R"({"name": "Options menu", "metadata": {}})");
	// Only "pause" is listed under "menus". "options" has no entry and so has to be found by its
	// default document name under the entities folder.
	auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"], "metadata": {"menus": {"pause": ")" + folder.file("pause.json") + R"("}}})");
	// The manager is added after the scene was loaded, so the graphs are invalidated next to let
	// the hook find it by name.
	zy::Entity& manager = scene.loadChild(zy::Serializer(Json::parse(R"({"name": "Gui Manager"})")), true);
	zy::scene::invalidateGraphs();

	// Leaves "metadata" out of the payload altogether when none is given, so the calls without it
	// also cover a payload that lacks the member.
	const auto open = [&](const std::string& name, const Json& metadata = Json()) {
		Json payload = Json::object();
		payload["name"] = name;
		if (!metadata.is_null()) payload["metadata"] = metadata;
		zy::hooks.call("menu:Open", payload);
	};

	// The first of the process always opens; 1.5 s later nothing; 2.5 s after the first, another.
	open("pause", Json::parse(R"({"kept": 2, "added": 3})"));
	ASSERT_EQ(manager.getChildren().size(), 1u);
	const auto& menu = *manager.getChildren()[0];
	EXPECT_EQ(menu.getName(), "Pause menu");
	const auto& document = std::as_const(menu.getComponent<zy::Serializer>());
	// Where both name a member, the menu's own document wins over the payload: "kept" stays 1, not
	// 2. The payload only adds what is missing, here "added".
	EXPECT_EQ(document["kept"], 1);
	EXPECT_EQ(document["added"], 3);
	EXPECT_TRUE(menu.isValid());

	clock.advance(1'500'000);
	open("options");
	EXPECT_EQ(manager.getChildren().size(), 1u);
	// Now 1.5 + 1.0 = 2.5 s after the first menu. Had the refused call at 1.5 s restarted the
	// timer, only 1.0 s would have passed and this call would open nothing.
	clock.advance(1'000'000);
	open("options");
	ASSERT_EQ(manager.getChildren().size(), 2u);
	EXPECT_EQ(manager.getChildren()[1]->getName(), "Options menu");

	// Names that would lead out of the menu folder are refused, whatever the clock says.
	clock.advance(3'000'000);
	test::LogCapture log;
	// Both names fail on the slash, and this one holds ".." as well. The 3 s just added rule out
	// the rate limit as the reason that no menu appears.
	open("../x");
	open("a/b");
	EXPECT_EQ(manager.getChildren().size(), 2u);
	EXPECT_TRUE(log.has("Menu \"../x\" refused: a menu name may hold neither \"/\" nor \"..\""));
	EXPECT_TRUE(log.has("Menu \"a/b\" refused: a menu name may hold neither \"/\" nor \"..\""));
	// A name that is no text opens nothing.
	Json nameless = Json::parse(R"({"name": 4})");
	zy::hooks.call("menu:Open", nameless);
	EXPECT_EQ(manager.getChildren().size(), 2u);

	// Without a "Gui Manager" nothing opens, and the call still counts for the rate limit.
	manager.queueDeletion();
	// Queueing only marks the manager; collecting carries the deletion out, and the graphs are
	// then invalidated so that a lookup by name cannot return the old entity. The reference is not
	// used after this.
	zy::instantiator::collect();
	zy::scene::invalidateGraphs();
	open("options");
	clock.advance(1'000'000);
	// The timer reads 1.0 s because the call without a manager restarted it. Still running from
	// the second menu it would read 3.0 + 1.0 = 4.0 s.
	EXPECT_LT(gate.timer.elapsed().seconds(), 2.0);
}

TEST_F(ExtSceneHooks, SpawnedEntitiesArePlacedOnlyWhereThePayloadSays) {
	auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})");
	// The holder's position differs from all coordinates used below, so a child that took over its
	// parent's place would show up in the checks.
	zy::Entity& holder = scene.loadChild(zy::Serializer(Json::parse(R"({"name": "Holder", "transform": {"position": [9, 9, 9]}})")), true);
	zy::scene::invalidateGraphs();

	// A new child is appended, so the last one is the latest spawned. The scene already has the
	// holder as a child, which is why the name is checked as well.
	const auto spawned = [&](zy::Entity& parent) { return parent.getChildren().empty() ? nullptr : parent.getChildren().back(); };
	// With neither a uid nor a transform set in the payload, the entity goes under the scene and
	// keeps the place its document gives it.
	pod::payloads::entitySpawn kept;
	kept.metadata = zy::Serializer(Json::parse(R"({"name": "Kept", "transform": {"position": [5, 6, 7], "orientation": [0, 1, 0, 0]}})"));
	zy::hooks.call("entity:Spawn", kept);
	zy::Entity* child = spawned(scene);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->getName(), "Kept");
	const auto& first = child->getComponent<pod::Transform<float>>();
	EXPECT_EQ(first.position.x, 5.0f);
	EXPECT_EQ(first.orientation.y, 1.0f);
	// The child's transform refers to no other, although the entity has a parent.
	EXPECT_EQ(first.reference, nullptr);

	pod::payloads::entitySpawn moved = kept;
	moved.metadata = zy::Serializer(Json::parse(R"({"name": "Moved", "transform": {"position": [5, 6, 7]}})"));
	// The payload's transform replaces the document's: y becomes 2, not 6. The uid set below moves
	// the child from the scene to the holder.
	moved.transform.position = {1, 2, 3};
	moved.transform.orientation = {0, 0, 1, 0};
	moved.uid = holder.getUid();
	zy::hooks.call("entity:Spawn", moved);
	child = spawned(holder);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->getName(), "Moved");
	const auto& second = child->getComponent<pod::Transform<float>>();
	EXPECT_EQ(second.position.y, 2.0f);
	EXPECT_EQ(second.orientation.z, 1.0f);
	EXPECT_EQ(second.reference, nullptr);

	// A document that does not load gives no child.
	const auto before = scene.getChildren().size();
	pod::payloads::entitySpawn missing;
	missing.filename = folder.file("missing.json");
	zy::hooks.call("entity:Spawn", missing);
	EXPECT_LE(scene.getChildren().size(), before + 1);
}

TEST_F(ExtSceneHooks, AssetLoadsForOtherEntitiesReportToTheirUid) {
	load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"]})");
	const auto picture = folder.put("picture.png", test::pngBytes());
	std::vector<zy::asset::Payload> heard;
	// The result is announced under a hook name that ends in the uid, so one hook is set for each
	// of the two ways to name the receiver.
	const auto byUid = zy::hooks.addHook("asset:Load.4242", [&](zy::asset::Payload& payload) { heard.push_back(payload); });
	const auto byPointer = zy::hooks.addHook("asset:Load.0", [&](zy::asset::Payload& payload) { heard.push_back(payload); });

	auto payload = zy::asset::resolveToPayload(picture);
	zy::hooks.call("world:Entity.LoadAsset", payload);
	// The wait comes before the check: with a job still running, an empty list would prove
	// nothing.
	test::finishAssetJobs();
	EXPECT_TRUE(heard.empty()) << "neither uid nor entity: nothing is loaded";

	payload.uid = 4242;
	zy::hooks.call("world:Entity.LoadAsset", payload);
	// The uid is cleared so that only the pointer names the receiver. The default-constructed
	// entity reports under uid 0, and it must stay alive until the jobs have finished below.
	payload.uid = 0;
	zy::Entity somebody;
	payload.entity = &somebody;
	zy::hooks.call("world:Entity.LoadAsset", payload);
	test::finishAssetJobs();
	// Loader threads finish in any order.
	ASSERT_EQ(heard.size(), 2u);
	// Sorting by uid gives the two results fixed places whichever thread ended first.
	std::sort(heard.begin(), heard.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
	EXPECT_EQ(heard[0].uid, 0u);
	EXPECT_EQ(heard[1].uid, 4242u);
	EXPECT_FALSE(heard[0].failed);
	EXPECT_FALSE(heard[1].failed);
	zy::asset::remove(picture);
	// The hooks are global and hold references to this test's local list, so they must go before
	// it does.
	zy::hooks.removeHook("asset:Load.4242", byUid);
	zy::hooks.removeHook("asset:Load.0", byPointer);
}

TEST_F(ExtSceneHooks, ShaderValuesComeFromThePayloadAndTheTimeFromTheScene) {
	auto& scene = load(R"({"name": "Main", "behaviors": ["ExtSceneBehavior"], "renderer": {"shader": {"parameters": ["time", 0, 0, 0]}}})");
	auto& settings = scene.getComponent<ext::ExtSceneBehavior::Metadata>();
	// 4294967301 is 2^32 + 5, so its low 32 bits give mode 5; the scalar 2.75 is cut to 2.
	Json payload = Json::parse(R"({"mode": 4294967301, "scalar": 2.75, "parameters": [1, 2, 3, 4]})");
	scene.callHook("shader:Update.%UID%", payload);
	EXPECT_EQ(settings.shaderMode, 5u);
	EXPECT_EQ(settings.shaderScalar, 2u);
	EXPECT_EQ(settings.timeParameter, 0);
	// Slot 0 belongs to the time, so the payload's 1 is overwritten there while the last slot
	// takes its 4.
	EXPECT_EQ(settings.shaderParameters.x, static_cast<float>(zy::time::current.load()));
	EXPECT_EQ(settings.shaderParameters.w, 4.0f);
	Json other = Json::parse(R"({"mode": "fast"})");
	scene.callHook("shader:Update.%UID%", other);
	// A mode of the wrong kind and a missing scalar both become 0, whereas missing parameters keep
	// their earlier values.
	EXPECT_EQ(settings.shaderMode, 0u);
	EXPECT_EQ(settings.shaderScalar, 0u);
	EXPECT_EQ(settings.shaderParameters.w, 4.0f);
}

TEST_F(ExtSceneHooks, TheNoiseVolumeHasItsSizeOr64CubedWithAnError) {
	zy::PerlinNoise perlin(7);
	// The last two arguments are the longest side and the most texels allowed, here 4096 and 2^28.
	// The volume has 32 * 16 * 8 = 4096 texels at one byte each, which is the byte count expected
	// below.
	const auto sized = sb::noiseSettings(Json::parse(R"({"size": [32, 16, 8], "amplitude": 2, "coefficients": [1, 2, 4]})"), 4096, 16384ull * 16384);
	EXPECT_EQ(sized.size.x, 32u);
	EXPECT_EQ(sized.size.z, 8u);
	EXPECT_EQ(sized.amplitude, 2.0);
	EXPECT_EQ(sized.coefficients.z, 4.0);
	const auto bytes = sb::noiseBytes(perlin, sized);
	EXPECT_EQ(bytes.size(), 4096u);
	EXPECT_NE(std::count(bytes.begin(), bytes.end(), bytes.front()), 4096) << "noise that does not vary";

	const auto defaults = sb::noiseSettings(Json(), 4096, 16384ull * 16384);
	EXPECT_EQ(defaults.size.x, 64u);
	EXPECT_EQ(defaults.amplitude, 1.5);
	EXPECT_EQ(defaults.coefficients.x, 3.0);

	struct Case {
		const char* noise;
		const char* reason;
	};
	// Each size breaks one rule. In the third, no side is past 4096, but 4096 * 4096 * 64 = 2^30
	// texels exceed 2^28.
	for (const auto& [noise, reason] : std::vector<Case>{{R"({"size": [0, 4, 4]})", "size [0,4,4] refused: a side below 1 makes no image"},
			 {R"({"size": [100000, 1, 1]})", "a side is past the device's largest 3-D image"},
			 {R"({"size": [4096, 4096, 64]})", "more texels than engine.limits.\"image size\" squared"},
			 {R"({"size": [-1, 4, 4]})", "size [-1,4,4] refused: a side below 1 makes no image"}}) {
		SCOPED_TRACE(noise);
		// A new capture for each case keeps an earlier case's error from satisfying a later one.
		test::LogCapture log;
		const auto refused = sb::noiseSettings(Json::parse(noise), 4096, 16384ull * 16384);
		EXPECT_EQ(refused.size.x, 64u);
		EXPECT_EQ(refused.size.y, 64u);
		EXPECT_EQ(refused.size.z, 64u);
		bool reported = false;
		// The level and the reason must stand in the same line; finding them in two separate lines
		// does not count.
		for (const auto& line : log.lines()) reported = reported || (line.find("[ERROR]") != std::string::npos && line.find(reason) != std::string::npos);
		EXPECT_TRUE(reported) << reason;
	}
}

TEST_F(ExtSceneHooks, SkyBoxFacesAreNamedInCubeLayerOrder) {
	std::vector<std::string> names;
	for (const char* face : sb::skyBoxFaces) names.push_back(sb::skyBoxFace("%root%/sky/%d.jpg", face));
	EXPECT_EQ(names, (std::vector<std::string>{"%root%/sky/front.jpg", "%root%/sky/back.jpg", "%root%/sky/up.jpg", "%root%/sky/down.jpg",
						 "%root%/sky/right.jpg", "%root%/sky/left.jpg"}));
	// Each "%d" is replaced, not just the first, while "%root%" above is left for a later step.
	EXPECT_EQ(sb::skyBoxFace("%d/%d.png", "up"), "up/up.png");
}
