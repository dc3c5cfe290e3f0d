/*
 * Drives an entity that carries the loading behavior through simulated frames and checks when it
 * counts as finished. A frame advances the global clock and ticks the valid entities of the scene,
 * so requests, answers and queued calls take effect over several frames. On finishing, the
 * behavior is removed from the entity, which then hangs under the scene, and a placeholder parent
 * is detached with a destroy call left in the scene's queue.
 */
#include "../load/fixture.h"

#include <zy/engine/object/behaviors/loading.h>
#include <zy/engine/object/payloads.h>

#include "../../../../support/scoped_pool.h"

namespace {
	class LoadingBehaviorTest : public zy::test::DocumentFixture {
	protected:
		// One frame: the loading tick asks, the object behavior's queue answers on a later tick.
		static void frame(zy::Entity& root) {
			// Queued calls fire strictly after their due time, so without this step a call queued
			// with no delay would stay pending for good.
			zy::time::current = zy::time::current + 1;
			root.process([](zy::Entity* entity) {
				if (entity->isValid()) entity->tick();
			});
		}
		static bool loading(const zy::Entity& entity) { return entity.hasBehavior(zy::behavior::record<zy::LoadingBehavior>()); }
	};
}

TEST_F(LoadingBehaviorTest, AnEntityWithNothingToWaitForFinishesAndMovesToTheScene) {
	zy::Entity& placeholder = *zy::instantiator::instantiate("Object");
	scene().addChild(placeholder);
	placeholder.initialize();
	zy::Entity& entity = placeholder.loadChild(zy::Serializer(std::string(R"({"name": "Level", "behaviors": ["LoadingBehavior"]})")), true);
	ASSERT_TRUE(loading(entity));

	// The bound turns an entity that never finishes into a failed expectation instead of an
	// endless loop.
	for (int i = 0; i < 4 && loading(entity); ++i) frame(scene());
	EXPECT_FALSE(loading(entity)) << "a complete subtree finishes";
	EXPECT_TRUE(metadata(entity).loadFinished);
	EXPECT_EQ(entity.getParentPointer(), &scene());
	EXPECT_FALSE(placeholder.hasParent());
	EXPECT_EQ(placeholder.getComponent<pod::Transform<float>>().scale, (pod::Vector3f{0, 0, 0}));
	// The destroy call is still queued here, because it was added during the frame that finished
	// the load. It takes the further frame below to mark the placeholder.
	EXPECT_EQ(queued(scene()).back(), "system:Destroy");
	const auto& destroy = metadata(scene()).queue.back();
	EXPECT_EQ(zy::pointeredUserdata::get<pod::payloads::Entity>(destroy.userdata.data()).pointer, &placeholder);

	frame(scene());
	EXPECT_TRUE(placeholder.isMarked()) << "the scene queues the placeholder for deletion";
}

TEST_F(LoadingBehaviorTest, WaitsForItsQueuedDocumentsAndTheirAssets) {
	put("pic.png", "image bytes");
	put("child.json", R"({"name": "Child", "assets": [{"filename": "pic.png", "multithreaded": false}]})");
	put("level.json", R"({"name": "Level", "behaviors": ["LoadingBehavior"], "assets": {"json": [{"filename": "child.json", "delay": 2}]}})");
	zy::Entity& placeholder = *zy::instantiator::instantiate("Object");
	scene().addChild(placeholder);
	placeholder.initialize();
	zy::Entity& level = placeholder.loadChild(folder.file("level.json"), true);

	// With a delay of 2 from time t, the request is due at t+2. This frame reaches t+1, and the
	// comparison is strict, so t+3 is the first frame that can fire it.
	frame(scene());
	EXPECT_TRUE(loading(level)) << "the document child is still on its way";
	for (int i = 0; i < 3 && level.getChildren().empty(); ++i) frame(scene());
	ASSERT_EQ(level.getChildren().size(), 1u);
	zy::Entity& part = *level.getChildren()[0];
	// The child exists before its own asset request has gone through, which is the state the next
	// check needs: level has its child, yet the subtree is incomplete.
	EXPECT_LT(metadata(part).assets.parsed, metadata(part).assets.total);
	frame(scene());
	EXPECT_TRUE(loading(level)) << "a descendant still waits for its asset";

	for (int i = 0; i < 10 && loading(level); ++i) frame(scene());
	EXPECT_FALSE(loading(level));
	EXPECT_GE(metadata(part).assets.parsed, metadata(part).assets.total);
	EXPECT_EQ(level.getParentPointer(), &scene());
}

TEST_F(LoadingBehaviorTest, UnderTheSceneItOnlyDetachesAndEarlyFinishesAreRefused) {
	zy::Entity& entity = scene().loadChild(zy::Serializer(std::string(R"({"behaviors": ["LoadingBehavior"]})")), true);

	test::LogCapture log;
	// Calls the finish hook by hand before any frame has run. The refusal must leave the behavior
	// in place, so that the regular finish further down still happens.
	entity.callHook("system:Load.Finished.%UID%");
	EXPECT_TRUE(logged(log, "ERROR", "invalid hook invocation: system:Load.Finished: " + std::to_string(entity.getUid())));
	EXPECT_TRUE(loading(entity));

	for (int i = 0; i < 4 && loading(entity); ++i) frame(scene());
	EXPECT_FALSE(loading(entity));
	EXPECT_EQ(entity.getParentPointer(), &scene());
	// The empty check has to come first, since back() on an empty queue is undefined.
	EXPECT_TRUE(queued(scene()).empty() || queued(scene()).back() != "system:Destroy");
}

TEST_F(LoadingBehaviorTest, APlaceholderCollectedBeforeItsDestroyCallFiresNamesNobodyElse) {
	// Called for its effect before the pool is swapped in. A scene allocated from that pool would
	// spoil the closing check that no entity is left in it.
	scene();
	// Entities from a pool of their own: a freed entity's place goes to the next one of its size.
	test::ScopedPool entities(zy::Entity::memoryPool, 1 << 20);
	zy::Entity& placeholder = *zy::instantiator::instantiate("Object");
	scene().addChild(placeholder);
	placeholder.initialize();
	// Kept for comparison only. The placeholder is freed by the collect below, so this pointer
	// must not be dereferenced afterwards.
	const zy::Entity* placeholderAddress = &placeholder;
	zy::Entity& entity = placeholder.loadChild(zy::Serializer(std::string(R"({"name": "Level", "behaviors": ["LoadingBehavior"]})")), true);
	for (int i = 0; i < 4 && loading(entity); ++i) frame(scene());
	ASSERT_FALSE(loading(entity));
	ASSERT_EQ(queued(scene()).back(), "system:Destroy");

	// The detached placeholder is collected first, and a newcomer takes its place.
	EXPECT_GE(zy::instantiator::collect(), 1u);
	zy::Entity& newcomer = *zy::instantiator::instantiate("Object");
	scene().addChild(newcomer);
	newcomer.initialize();
	// The rest proves nothing unless the address really is reused, hence an assertion rather than
	// an expectation.
	ASSERT_EQ(&newcomer, placeholderAddress);

	frame(scene());
	EXPECT_FALSE(newcomer.isMarked()) << "the call named the placeholder, not whoever lives at its address";
	EXPECT_EQ(newcomer.getParentPointer(), &scene());

	// Both entities came from the scoped pool and must go back to it before it ends with this
	// test.
	for (zy::Entity* own : {&newcomer, &entity}) own->queueDeletion();
	zy::instantiator::collect();
	EXPECT_TRUE(zy::memoryPool::allocations(zy::Entity::memoryPool).empty());
}
