/*
 * Tests the behavior that gives an entity its timed call queue, document updates, parent tracking,
 * hot reload, physics setup and asset bookkeeping. Calls are queued with a due time and fired by
 * tick, which compares them with a global clock that the tests move by hand. Asset requests travel
 * through the same queue: they are counted when the entity initializes, loaded at once or on a
 * worker, then counted as parsed, and a finished entity reports once to its parent. Documents and
 * requests are therefore put in place before initialize, and several rounds of ticks follow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../../support/assets.h"
#include "../../../../support/temporary_folder.h"

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	// Hooks, scenes and the clock are global, so the fixture resets them around each test.
	// Otherwise handlers that captured a finished test's locals could still be called.
	class ObjectBehaviorTest : public ::testing::Test {
	protected:
		void SetUp() override {
			zy::hooks.removeHooks();
			zy::Entity::deferLazyCalls = true;
			// A fixed start makes due times easy to follow: a delay of 0.5 is due at 10.5.
			zy::time::current = 10.0;
		}
		void TearDown() override {
			zy::scene::scenes.clear();
			zy::hooks.removeHooks();
		}

		// Lets the clock pass the due time of everything queued so far, then ticks.
		static void nextTick(zy::Entity& entity) {
			// A full second covers the short delays used here. Ticking without moving the clock
			// would leave a call queued with delay 0 unfired, as it is due exactly now.
			zy::time::current = zy::time::current + 1.0;
			entity.tick();
		}

		static Metadata& metadata(zy::Entity& entity) { return entity.getComponent<Metadata>(); }
	};

	// Hook names written with %UID% are registered under the entity's number, so looking one up
	// directly takes this text.
	std::string uidOf(const zy::Entity& entity) { return std::to_string(entity.getUid()); }
}

TEST_F(ObjectBehaviorTest, QueuedCallsFireStrictlyAfterTheirDueTimeInQueueOrder) {
	zy::Entity entity;
	entity.initialize();
	std::vector<std::string> fired;
	for (std::string name : {"A", "B", "C", "D", "E"})
		entity.addHook("test:" + name + ".%UID%", [&fired, name] { fired.push_back(name); });

	entity.queueHook("test:A.%UID%", 0.5f); // due 10.5
	entity.queueHook("test:B.%UID%", 0.0f); // due 10.0
	entity.queueHook("test:C.%UID%", 0.25f); // due 10.25, earlier than A
	entity.tick();
	EXPECT_TRUE(fired.empty()) << "due equal to the current time is not yet due";

	// B (10.0) and C (10.25) are past, A (10.5) is not. A stays in the queue without blocking the
	// later entry C.
	zy::time::current = 10.3;
	entity.tick();
	EXPECT_EQ(fired, (std::vector<std::string>{"B", "C"}));

	// A keeps its place ahead of calls queued after it, whatever their due times.
	entity.queueHook("test:D.%UID%", -5.0f);
	entity.queueHook("test:E.%UID%", 0.0f);
	zy::time::current = 10.6;
	entity.tick();
	// The clock stood at 10.3 when D and E were queued, so they are due at 5.3 and 10.3. Sorted by
	// due time the order would have been D, E, A.
	EXPECT_EQ(fired, (std::vector<std::string>{"B", "C", "A", "D", "E"}));
	EXPECT_TRUE(metadata(entity).queue.empty());
}

TEST_F(ObjectBehaviorTest, CallsQueuedWhileTheQueueFiresWaitForTheNextTick) {
	zy::Entity entity;
	entity.initialize();
	std::vector<std::string> fired;
	entity.addHook("test:First.%UID%", [&] {
		fired.push_back("first");
		entity.queueHook("test:Second.%UID%", ext::json::Value{{"n", 2}}, -1.0f); // already due
	});
	entity.addHook("test:Second.%UID%", [&](ext::json::Value& payload) { fired.push_back("second " + payload["n"].dump()); });
	entity.queueHook("test:First.%UID%", 0.0f);

	nextTick(entity);
	EXPECT_EQ(fired, std::vector<std::string>{"first"});
	EXPECT_EQ(metadata(entity).queue.size(), 1u);
	// The clock stays at 11 and the second call was due at 10, so what held it back was the pass
	// in which it was queued, not its time.
	entity.tick();
	EXPECT_EQ(fired, (std::vector<std::string>{"first", "second 2"}));
}

TEST_F(ObjectBehaviorTest, DeserializeMergesImportsAndSetsByPath) {
	// Each case starts from the same document, sends one payload and compares the whole result, so
	// stray changes to other keys show up too.
	struct Case {
		const char* what;
		ext::json::Value payload;
		ext::json::Value expected;
	};
	const ext::json::Value start{{"keep", 1}, {"color", "red"}, {"nested", {{"a", 1}}}};
	const std::vector<Case> cases{
		{"merge: recursive, with the document's own values kept", {{"type", "merge"}, {"value", {{"color", "blue"}, {"nested", {{"b", 2}}}}}},
			{{"keep", 1}, {"color", "red"}, {"nested", {{"a", 1}, {"b", 2}}}}},
		{"import: only what is missing", {{"type", "import"}, {"value", {{"color", "blue"}, {"size", 3}, {"nested", {{"c", 3}}}}}},
			{{"keep", 1}, {"color", "red"}, {"nested", {{"a", 1}, {"c", 3}}}, {"size", 3}}},
		{"path: objects made on the way", {{"path", "deep.er.value"}, {"value", 5}},
			{{"keep", 1}, {"color", "red"}, {"nested", {{"a", 1}}}, {"deep", {{"er", {{"value", 5}}}}}}},
		{"null: nothing", nullptr, start},
		{"neither type nor path: nothing", {{"value", 5}}, start},
	};
	for (const auto& c : cases) {
		zy::Entity entity;
		// Set before initialize, so the entity starts with this document as if it had been loaded
		// with it.
		entity.getComponent<zy::Serializer>() = start;
		entity.initialize();
		entity.callHook("object:Deserialize.%UID%", c.payload);
		// The cast selects the comparison of plain JSON values.
		EXPECT_EQ(static_cast<const ext::json::Value&>(entity.getComponent<zy::Serializer>()), c.expected) << c.what;
	}
}

TEST_F(ObjectBehaviorTest, ReloadForwardsToDeserializeBeforeLaterBehaviorsSeeIt) {
	zy::Entity entity;
	entity.initialize();
	// Set by the handler below. It becomes true only if both the tracking setting and the merged
	// value are already in place when that handler runs.
	bool trackedWhenLaterHandlerRan = false;
	// Registered after the object behavior's own handlers, as a later behavior's would be.
	entity.addHook("object:Deserialize.%UID%", [&](ext::json::Value&) {
		trackedWhenLaterHandlerRan = metadata(entity).track && entity.getComponent<zy::Serializer>()["x"] == 1;
	});
	const ext::json::Value payload{{"type", "merge"}, {"value", {{"x", 1}}}, {"system", {{"transform", {{"track", "parent"}}}}}};
	// The reload hook is called, yet the handler listens to the deserialize hook, so it runs only
	// if the one forwards to the other.
	entity.callHook("object:Reload.%UID%", payload);
	EXPECT_TRUE(trackedWhenLaterHandlerRan);

	// Serialising writes the tracking setting back, into the entity's document.
	entity.callHook("object:Serialize.%UID%");
	EXPECT_EQ(entity.getComponent<zy::Serializer>()["system"]["transform"]["track"], "parent");
}

TEST_F(ObjectBehaviorTest, TrackingKeepsTheOffsetFromTheParent) {
	zy::Entity parent, entity;
	parent.getComponent<pod::Transform<float>>().position = {0, 2, 0};
	entity.getComponent<pod::Transform<float>>().position = {1, 0, 0};
	// Goes into the document before initialize, where the setting is picked up.
	entity.getComponent<zy::Serializer>()["system"]["transform"]["track"] = "parent";
	parent.addChild(entity);
	parent.initialize();
	entity.initialize();

	entity.tick();
	EXPECT_EQ(entity.getComponent<pod::Transform<float>>().position, (pod::Vector3f{1, 2, 0}));
	parent.getComponent<pod::Transform<float>>().position = {0, 5, 0};
	entity.tick();
	// The offset stays {1, 0, 0}: with the parent at height 5 the result is 5. Adding the parent's
	// position to the entity's current one would give 2 + 5 = 7.
	EXPECT_EQ(entity.getComponent<pod::Transform<float>>().position, (pod::Vector3f{1, 5, 0}));

	// Switched off, the entity stays where it is.
	entity.callHook("object:Deserialize.%UID%", ext::json::Value{{"system", {{"transform", {{"track", "none"}}}}}});
	parent.getComponent<pod::Transform<float>>().position = {0, 9, 0};
	entity.tick();
	EXPECT_EQ(entity.getComponent<pod::Transform<float>>().position, (pod::Vector3f{1, 5, 0}));
}

TEST_F(ObjectBehaviorTest, HotReloadWaitsForANewerFile) {
	zy::test::TemporaryFolder folder;
	// The root is a global path. The guard below restores it on leaving the test, also when the
	// assertion on load returns early.
	zy::io::root = folder.path() + "/";
	struct RestoreRoot {
		~RestoreRoot() { zy::io::root = "./data/"; }
	} restore;
	const auto file = folder.put("thing.json", R"({"name": "Thing", "system": {"hot reload": {"enabled": true}}, "metadata": {"color": "red"}})");
	zy::Entity entity;
	ASSERT_TRUE(entity.load(file));
	entity.initialize();
	const auto loaded = metadata(entity).mtime;
	// The recorded time lies 10 past the file's own, so a rewrite within that margin does not
	// count as newer.
	EXPECT_EQ(loaded, zy::io::mtime(file) + 10);

	std::vector<std::string> seen;
	// The handler receives the contents of the file's metadata group, not the whole file, which is
	// why color sits at the top level here.
	entity.addHook("object:Deserialize.%UID%", [&](ext::json::Value& document) { seen.push_back(document["color"].get<std::string>()); });
	folder.put("thing.json", R"({"name": "Thing", "system": {"hot reload": {"enabled": true}}, "metadata": {"color": "blue"}})");
	// Rewriting sets the file time to about now. Moving it back 5 seconds keeps it below the
	// recorded time even though the contents differ.
	std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(5));
	nextTick(entity);
	nextTick(entity);
	EXPECT_TRUE(seen.empty()) << "the file is not newer than the recorded time";
	EXPECT_EQ(entity.getComponent<zy::Serializer>()["color"], "red");

	// From 5 seconds back to about 55 ahead of the write, which is past the margin of 10.
	std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(60));
	nextTick(entity); // reads the file, queues the reload
	EXPECT_EQ(entity.getComponent<zy::Serializer>()["color"], "blue");
	// After a reload the exact file time is recorded, without the margin. The next check then
	// finds equal times and reads nothing.
	EXPECT_EQ(metadata(entity).mtime, zy::io::mtime(file));
	nextTick(entity); // the reload reaches the document handlers
	EXPECT_EQ(seen, std::vector<std::string>{"blue"});
	nextTick(entity);
	EXPECT_EQ(seen.size(), 1u) << "reloaded once per change";
}

TEST_F(ObjectBehaviorTest, DestroyReleasesHooksOwnBodyAndChildren) {
	zy::Entity parent, entity, c1, c2, c3;
	parent.addChild(entity);
	for (auto* child : {&c1, &c2, &c3}) entity.addChild(*child);
	for (auto* e : {&parent, &entity, &c1, &c2, &c3}) e->initialize();
	// Taken now because destroy resets the uid to 0, and the hook names below need the old one.
	const std::string uid = uidOf(entity);
	int calls = 0;
	entity.addHook("test:Behavior.%UID%", [&] { ++calls; });
	// This name carries no uid, so its handler can't be found by the entity's number in the name.
	// Destroy has to know which handlers the entity added.
	entity.addHook("test:Shared", [&] { ++calls; });
	// Made-up addresses: the checks below compare the pointers and never follow them.
	auto* world = reinterpret_cast<reactphysics3d::PhysicsWorld*>(0x1000);
	auto& physics = entity.getComponent<pod::Physics>();
	physics.body = reinterpret_cast<reactphysics3d::RigidBody*>(0x2000);
	physics.world = world;

	entity.destroy();
	for (const std::string& name : {"object:Reload." + uid, "asset:QueueLoad." + uid, "object:Serialize." + uid, "test:Behavior." + uid, std::string("test:Shared")})
		EXPECT_FALSE(zy::hooks.exists(name)) << name;
	zy::hooks.call("test:Shared");
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(entity.getComponent<pod::Physics>().body, nullptr);
	EXPECT_EQ(entity.getComponent<pod::Physics>().world, world) << "the world is not the entity's to release";
	EXPECT_TRUE(entity.getChildren().empty());
	for (auto* child : {&c1, &c2, &c3}) EXPECT_FALSE(child->isValid());
	EXPECT_TRUE(parent.getChildren().empty());
	EXPECT_FALSE(entity.hasParent());
	EXPECT_EQ(entity.getUid(), 0u);
}

TEST_F(ObjectBehaviorTest, PhysicsGroupBuildsTheComponent) {
	zy::Entity entity;
	entity.getComponent<pod::Transform<float>>().position = {1, 0, 0};
	entity.getComponent<zy::Serializer>() = ext::json::Value{{"physics",
		{{"type", "bounding box"}, {"center", {1, 2, 3}}, {"mass", 2}, {"friction", "much"}, {"flags", 3.7}, {"gravity", {0, -9, 0}}}}};
	entity.initialize();
	const auto& physics = entity.getComponent<pod::Physics>();
	// The entity's position is subtracted from the center: {1, 2, 3} - {1, 0, 0} = {0, 2, 3}.
	EXPECT_EQ(physics.transform.position, (pod::Vector3f{0, 2, 3}));
	EXPECT_EQ(physics.mass, 2.0f);
	EXPECT_EQ(physics.friction, 0.8f) << "ill-typed keys keep the value";
	// A fractional number is accepted for an integer field and cut down, 3.7 to 3, unlike the text
	// given for friction.
	EXPECT_EQ(physics.flags, 3u);
	EXPECT_EQ(physics.gravity, (pod::Vector3f{0, -9, 0}));

	zy::Entity kept;
	kept.getComponent<pod::Transform<float>>().position = {1, 0, 0};
	kept.getComponent<zy::Serializer>() = ext::json::Value{{"physics", {{"type", "bounding box"}, {"center", {1, 2, 3}}, {"recenter", false}}}};
	kept.initialize();
	// With recentering off the center is not applied at all, and the offset keeps its zero
	// default.
	EXPECT_EQ(kept.getComponent<pod::Physics>().transform.position, (pod::Vector3f{0, 0, 0}));

	// A physics value that is not an object adds no component, rather than one filled with
	// defaults.
	zy::Entity none;
	none.getComponent<zy::Serializer>() = ext::json::Value{{"physics", "heavy"}};
	none.initialize();
	EXPECT_FALSE(none.hasComponent<pod::Physics>());
}

// The asset chain, from the request to the parent's count.
class AssetChainTest : public ObjectBehaviorTest {
protected:
	// The parent is initialized but the entity is not, so that each test can queue requests or add
	// children before the entity counts them.
	void SetUp() override {
		ObjectBehaviorTest::SetUp();
		image = folder.put("picture.png", test::pngBytes());
		parent.initialize();
		parent.addChild(entity);
	}

	// As the document loader does: requests wait in the queue until the entity initializes.
	void request(const std::string& filename, bool singleThreaded) {
		auto payload = zy::asset::resolveToPayload(filename);
		payload.singleThreaded = singleThreaded;
		entity.queueHook("asset:QueueLoad.%UID%", payload, 0.0f);
	}

	// Six rounds leave room for a request, its load, the count and the report, which take separate
	// ticks. The entity ticks before the parent so that a report queued in a round can be handled
	// in the same round.
	void runUntilSettled() {
		for (int i = 0; i < 6; ++i) {
			test::finishAssetJobs();
			nextTick(entity);
			nextTick(parent);
		}
	}

	zy::test::TemporaryFolder folder;
	std::string image;
	// Members are destroyed in reverse order, so the entity goes while its parent still exists.
	zy::Entity parent, entity;
};

TEST_F(AssetChainTest, EachQueuedRequestIsCountedOnceLoadedBeforeItIsParsed) {
	for (bool singleThreaded : {true, false}) {
		SCOPED_TRACE(singleThreaded ? "loaded at once" : "loaded on a worker");
		zy::Entity owner, loader;
		owner.initialize();
		owner.addChild(loader);
		auto payload = zy::asset::resolveToPayload(image);
		payload.singleThreaded = singleThreaded;
		loader.queueHook("asset:QueueLoad.%UID%", payload, 0.0f);
		// The same file is requested twice on purpose: requests are counted, not distinct files,
		// so the total is 2.
		loader.queueHook("asset:QueueLoad.%UID%", payload, 0.0f);
		loader.initialize();
		// Known right after initialize, before any tick. A total that grew as requests fired could
		// match the parsed count too early and end the wait.
		EXPECT_EQ(metadata(loader).assets.total, 2u);

		std::vector<std::string> events;
		// Registered after the behavior's own handlers, yet it still sees the old count. With two
		// requests it reads 0 and then 1, so parsed goes up after the load handlers have run.
		loader.addHook("asset:Load.%UID%", [&](zy::asset::Payload& loaded) {
			EXPECT_EQ(loaded.uid, loader.getUid());
			EXPECT_EQ(loaded.entity, &loader);
			events.push_back("load, parsed " + std::to_string(metadata(loader).assets.parsed));
		});
		for (int i = 0; i < 6; ++i) {
			test::finishAssetJobs();
			nextTick(loader);
			nextTick(owner);
		}
		EXPECT_EQ(events, (std::vector<std::string>{"load, parsed 0", "load, parsed 1"}));
		EXPECT_EQ(metadata(loader).assets.parsed, 2u);
		EXPECT_EQ(metadata(loader).assets.failed, 0u);
		EXPECT_EQ(metadata(owner).assets.parsed, 1u) << "one report for the finished child";
	}
}

TEST_F(AssetChainTest, FailedLoadsStillComplete) {
	request(folder.file("missing.png"), true);
	request(folder.file("missing.png"), false);
	request(image, false);
	entity.initialize();
	runUntilSettled();
	// Failures are included in parsed: one success and two failures make 3. Were they left out, a
	// missing file would keep the parent waiting for good.
	EXPECT_EQ(metadata(entity).assets.parsed, 3u);
	EXPECT_EQ(metadata(entity).assets.failed, 2u);
	EXPECT_EQ(metadata(parent).assets.parsed, 1u);
}

TEST_F(AssetChainTest, DocumentAssetsBecomeChildrenThatReportThemselves) {
	const auto child = folder.put("child.json", R"({"name": "Child"})");
	auto payload = zy::asset::resolveToPayload(child);
	// Queues the load step directly, skipping the request step. Such calls count toward the total
	// as well, as the 2 below shows.
	entity.queueHook("asset:Load.%UID%", payload, 0.0f);
	entity.queueHook("asset:Load.%UID%", zy::asset::resolveToPayload(folder.file("gone.json")), 0.0f);
	entity.initialize();
	EXPECT_EQ(metadata(entity).assets.total, 2u);
	runUntilSettled();

	ASSERT_EQ(entity.getChildren().size(), 1u);
	zy::Entity& loaded = *entity.getChildren().front();
	EXPECT_EQ(loaded.getName(), "Child");
	EXPECT_TRUE(loaded.isValid());
	EXPECT_EQ(loaded.getComponent<Metadata>().source, child);
	// One count comes from the child's own report and one from the document that could not be
	// loaded.
	EXPECT_EQ(metadata(entity).assets.parsed, 2u);
	EXPECT_EQ(metadata(entity).assets.failed, 1u);
	EXPECT_EQ(metadata(parent).assets.parsed, 1u);
	// A copy, because freeing a child may change the entity's list while the loop walks it.
	const auto children = entity.getChildren();
	for (auto* e : children) zy::instantiator::free(e);
}

TEST_F(AssetChainTest, ChildrenCountUntilTheyReport) {
	// A child that finished before the parent initialized left its report in the parent's
	// queue; one that is still loading will send it later. One that is never initialized
	// sends none and is not waited for.
	zy::Entity done, loading, ignored;
	for (auto* child : {&done, &loading, &ignored}) entity.addChild(*child);
	done.initialize();
	// The lambda is called on the spot, which allows the payload to be adjusted inside the
	// argument.
	loading.queueHook("asset:QueueLoad.%UID%", [&] {
		auto payload = zy::asset::resolveToPayload(image);
		payload.singleThreaded = true;
		return payload;
	}(), 0.0f);
	loading.initialize();
	entity.initialize();
	EXPECT_EQ(metadata(entity).assets.total, 2u);

	// The loading child ticks first, so its report can reach the entity's queue before the entity
	// ticks.
	for (int i = 0; i < 4; ++i) {
		nextTick(loading);
		nextTick(entity);
	}
	EXPECT_EQ(metadata(entity).assets.parsed, 2u);
	nextTick(parent);
	EXPECT_EQ(metadata(parent).assets.parsed, 1u);
}

TEST_F(AssetChainTest, WithoutRequestsTheEntityReportsAtOnceAndARootToNobody) {
	entity.initialize();
	EXPECT_EQ(metadata(entity).assets.total, 0u);
	nextTick(parent);
	EXPECT_EQ(metadata(parent).assets.parsed, 1u);

	// Reported while the parent has no uid yet, the report waits for it.
	zy::Entity late, child;
	late.addChild(child);
	// Set for this part alone. SetUp turns it on again for the next test.
	zy::Entity::deferLazyCalls = false;
	child.initialize();
	late.initialize();
	nextTick(late);
	EXPECT_EQ(metadata(late).assets.parsed, 1u);
	// The child counts once, although it is both an initialized child and the sender of a report
	// already waiting.
	EXPECT_EQ(metadata(late).assets.total, 1u);

	zy::Entity root;
	root.initialize();
	nextTick(root);
	EXPECT_EQ(metadata(root).assets.parsed, 0u);
}
