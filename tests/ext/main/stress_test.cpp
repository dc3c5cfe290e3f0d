// The engine's frames with everything that crosses threads going on at once, for a few seconds:
// three workers running parallel ticks that look components up while serial ticks add some,
// another thread queueing to "Main", loads on the loader threads whose entities are collected
// before the loads finish, and scene changes. Run under AddressSanitizer and ThreadSanitizer,
// nothing may be reported; in any build, no call to Main may be lost and nothing may outlive
// the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <ext/main/main.h>
#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "support/engine_run.h"
#include "support/watchdog.h"

namespace {
	using EngineStress = test::EngineRun;

	template <int N>
	struct Tag {
		std::int64_t value = N;
	};

	std::atomic<std::uint64_t> lookups{0};

	// Ticks on a worker: looks its entity's components up and asks for a call on the main thread.
	struct Looker {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity& entity) { entity.addHook("test:Looked.%UID%", [] {}); }
		static void tick(zy::Entity& entity) {
			const zy::Entity& constant = entity;
			lookups += constant.getComponent<zy::ObjectBehavior::Metadata>().assets.total + entity.hasComponent<Tag<3>>();
			entity.lazyCallHook("test:Looked.%UID%");
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	// Ticks on the main thread: adds a component of another type now and then.
	struct Grower {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = false;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity& entity) {
			switch (zy::time::frame.load() % 4) {
				case 0: entity.getComponent<Tag<0>>(); break;
				case 1: entity.getComponent<Tag<1>>(); break;
				case 2: entity.getComponent<Tag<2>>(); break;
				default: entity.getComponent<Tag<3>>(); break;
			}
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}

TEST_F(EngineStress, FramesQueuesLoadsCollectionsAndSceneChangesAtOnce) {
	test::Watchdog watchdog("the engine under load from every side", std::chrono::seconds(600));
	scene("Second", R"({"name": "Second"})");
	const std::string document = folder.put("part.json", R"({"name": "Part"})");
	start(R"({"engine": {"scenes": {"start": "Start"}, "threads": {"workers": 3, "loaders": 2},
		"debug": {"garbage collection": {"enabled": true, "every": 0}}}})");
	frame();

	std::atomic<bool> producing{true};
	std::atomic<std::uint64_t> queued{0};
	std::uint64_t ran = 0; // only ever touched on the main thread
	std::thread producer([&] {
		while (producing.load()) {
			zy::thread::queue(zy::thread::get("Main"), [&] { ++ran; });
			++queued;
			if (queued.load() % 64 == 0) std::this_thread::yield();
		}
	});

	const auto begin = std::chrono::steady_clock::now();
	std::uint64_t frames = 0;
	while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3) || frames < 60) {
		zy::Entity& scene = zy::scene::getCurrentScene();
		for (int i = 0; i < 8; ++i) {
			zy::Entity& entity = *zy::instantiator::instantiate("Object");
			entity.addBehavior(zy::behavior::record<Looker>());
			entity.addBehavior(zy::behavior::record<Grower>());
			scene.addChild(entity);
			entity.initialize();
			// Loads on the loaders; the entity may well be gone when they finish.
			auto request = zy::asset::resolveToPayload(document);
			request.component = i % 2 == 0;
			entity.queueHook("asset:QueueLoad.%UID%", request, 0.0f);
			if (i % 3 == 0) entity.queueDeletion();
		}
		if (frames % 10 == 9) {
			// Whole subtrees go, loads and all.
			for (zy::Entity* child : zy::stl::vector<zy::Entity*>(scene.getChildren()))
				if (child && child->getChildren().empty() && frames % 20 == 19) child->queueDeletion();
		}
		if (frames % 25 == 24) zy::hooks.call("game:Scene.Load", ext::json::Value{{"scene", frames % 50 == 49 ? "Start" : "Second"}});
		frame();
		++frames;
	}
	producing = false;
	producer.join();
	for (const char* name : {"Loader 0", "Loader 1"})
		if (zy::thread::has(name)) zy::thread::wait(zy::thread::get(name));
	frame();
	frame();

	EXPECT_EQ(ran, queued.load()) << "every call queued to Main ran";
	EXPECT_GT(lookups.load(), 0u);
	stop();
	EXPECT_EQ(zy::instantiator::count(), 0u);
}
