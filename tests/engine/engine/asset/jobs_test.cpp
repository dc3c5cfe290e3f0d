// Asset jobs on their loader threads, against frames and the collection on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>

#include "../../../support/temporary_folder.h"
#include "../../../support/watchdog.h"

namespace {
	class AssetJobs : public ::testing::Test {
	protected:
		void SetUp() override {
			zy::thread::terminate();
			savedWorkers = zy::thread::workers;
			savedLoaders = zy::thread::loaders;
			zy::thread::workers = 3;
			zy::thread::loaders = 2;
			zy::thread::detail::forgetWorkerCount();
			zy::hooks.removeHooks();
			zy::scene::scenes.clear();
			zy::io::root = folder.path() + "/";
			zy::scene::loadScene("Jobs", zy::Serializer(ext::json::Value{{"name", "Jobs"}}));
		}
		void TearDown() override {
			zy::thread::terminate();
			zy::scene::destroy();
			zy::instantiator::collect();
			zy::hooks.removeHooks();
			zy::io::root = "./data/";
			zy::thread::workers = savedWorkers;
			zy::thread::loaders = savedLoaders;
			zy::thread::detail::forgetWorkerCount();
		}

		// An initialized entity under the scene, whose completion hook first runs `first`: a
		// handler registered before the entity's own, under the uid the entity is about to get.
		template <typename Function>
		zy::Entity& entityWithFirstHandler(Function first) {
			zy::Entity& entity = *zy::instantiator::instantiate("Object");
			zy::scene::getCurrentScene().addChild(entity);
			const auto uid = zy::Entity::uids.load() + 1;
			zy::hooks.addHook("asset:FinishedLoad." + std::to_string(uid), first);
			entity.initialize();
			EXPECT_EQ(entity.getUid(), uid);
			return entity;
		}

		static void runMain() { zy::thread::process(zy::thread::get(zy::thread::mainThreadName)); }

		zy::test::TemporaryFolder folder;
		std::int32_t savedWorkers = 1, savedLoaders = 2;
	};
}

TEST_F(AssetJobs, ALoadHeldUpOnItsLoaderNeitherHoldsUpFramesNorOutlivesItsEntity) {
	test::Watchdog watchdog("frames beside a held-up load");
	const auto file = folder.put("thing.json", R"({"a": 1})");
	std::latch inCompletion(1), release(1);
	std::string ranOn;
	zy::Entity& entity = entityWithFirstHandler([&](zy::asset::Payload&) {
		ranOn = zy::thread::name(zy::thread::currentThread());
		inCompletion.count_down();
		release.wait();
	});
	entity.callHook("asset:QueueLoad.%UID%", zy::asset::resolveToPayload(file));
	inCompletion.wait();

	// A frame's worker batch, on every worker, is not held up by the load.
	std::atomic<int> ran{0};
	auto tasks = zy::thread::schedule(true, true);
	for (int i = 0; i < 3; ++i) tasks.queue.push_back([&] { ++ran; });
	zy::thread::execute(tasks);
	EXPECT_EQ(ran.load(), 3);

	// The entity is collected while its completion call is under way: its own handler, next in
	// that call, must not run on it.
	entity.queueDeletion();
	EXPECT_EQ(zy::instantiator::collect(), 1u);
	release.count_down();
	for (const char* name : {"Loader 0", "Loader 1"})
		if (zy::thread::has(name)) zy::thread::wait(zy::thread::get(name));
	EXPECT_EQ(ranOn.rfind("Loader ", 0), 0u) << ranOn;
	runMain();
}

TEST_F(AssetJobs, AValueForAnEntityComponentLandsOnMainBeforeTheCompletionCall) {
	const auto file = folder.put("thing.json", R"({"a": 1})");
	std::atomic<bool> storedFirst{false}, onMain{false};
	zy::Entity* target = nullptr;
	zy::Entity& entity = entityWithFirstHandler([&](zy::asset::Payload&) {
		onMain = zy::thread::isMain();
		storedFirst = std::as_const(target->getComponent<zy::Serializer>())["a"] == 1;
	});
	target = &entity;
	auto request = zy::asset::resolveToPayload(file);
	request.component = true;
	request.uid = entity.getUid();
	zy::asset::load(entity.formatHookName("asset:FinishedLoad.%UID%"), request);
	zy::thread::wait(zy::thread::fetchLoader());
	zy::thread::wait(zy::thread::fetchLoader());
	EXPECT_FALSE(onMain.load()) << "nothing ran before Main's pass";
	runMain();
	EXPECT_TRUE(onMain.load());
	EXPECT_TRUE(storedFirst.load());
	EXPECT_FALSE(zy::asset::has(file)) << "stored into the component, not the map";

	// For an entity gone by then, the value is dropped.
	request.uid = entity.getUid();
	entity.queueDeletion();
	zy::instantiator::collect();
	zy::asset::load("test:Nobody", request);
	for (int i = 0; i < 2; ++i) zy::thread::wait(zy::thread::fetchLoader());
	runMain();
	EXPECT_FALSE(zy::asset::has(file));
}
