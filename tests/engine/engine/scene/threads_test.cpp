// A scene frame under load from every side at once: serial and parallel behaviors on every
// entity, parallel ticks queueing calls on their entities while the main thread fires the
// queues, outside threads queueing more, and asset loads completing on workers. Run in the
// ThreadSanitizer build, it must report no race; in any build, no call may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/thread/thread.h>

#include "../../../support/temporary_folder.h"

namespace {
	std::atomic<bool> queueing{true};
	std::atomic<std::uint64_t> queued{0}, fired{0}, serialTicks{0}, parallelTicks{0};

	// Ticks on a worker and asks for a call on its own entity, as a loading behavior does.
	struct Pinger {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = true;
		};
		static void initialize(zy::Entity& entity) {
			entity.addHook("test:Ping.%UID%", [](ext::json::Value& payload) { fired += payload["n"].get<std::uint64_t>(); });
		}
		static void tick(zy::Entity& entity) {
			++parallelTicks;
			if (!queueing) return;
			entity.lazyCallHook("test:Ping.%UID%", ext::json::Value{{"n", 1}});
			++queued;
		}
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};

	struct Counter {
		struct Metadata {};
		struct Traits {
			static constexpr bool ticks = true, renders = false, multithread = false;
		};
		static void initialize(zy::Entity&) {}
		static void tick(zy::Entity&) { ++serialTicks; }
		static void render(zy::Entity&) {}
		static void destroy(zy::Entity&) {}
	};
}

TEST(SceneThreads, WorkersQueueHooksWhileTheFrameRuns) {
	constexpr std::size_t entities = 1000, frames = 20, outsiders = 2, perOutsider = 5000;
	const auto savedWorkers = zy::thread::workers;
	zy::thread::workers = 3;
	zy::thread::detail::forgetWorkerCount();
	zy::hooks.removeHooks();
	zy::Entity::deferLazyCalls = true;
	zy::test::TemporaryFolder folder;
	const auto image = folder.put("picture.png", "pixels");

	zy::Entity& scene = zy::scene::loadScene("Threads", zy::Serializer(ext::json::Value{{"name", "Threads"}}));
	std::vector<zy::Entity*> children;
	for (std::size_t i = 0; i < entities; ++i) {
		zy::Entity& child = *zy::instantiator::instantiate("Entity");
		child.addBehavior(zy::behavior::record<Counter>());
		child.addBehavior(zy::behavior::record<Pinger>());
		if (i % 10 == 0) child.queueHook("asset:QueueLoad.%UID%", zy::asset::resolveToPayload(image), 0.0f);
		scene.addChild(child);
		child.initialize();
		children.push_back(&child);
	}

	std::vector<std::thread> threads;
	for (std::size_t t = 0; t < outsiders; ++t) {
		threads.emplace_back([&, t] {
			for (std::size_t n = 0; n < perOutsider; ++n) {
				children[(t + n * outsiders) % entities]->queueHook("test:Ping.%UID%", ext::json::Value{{"n", 1}}, 0.0f);
				++queued;
			}
		});
	}
	for (std::size_t frame = 0; frame < frames; ++frame) zy::scene::tick();
	for (auto& thread : threads) thread.join();
	queueing = false;
	// Everything queued so far fires within the next frames (the clock moves on each time).
	for (int i = 0; i < 3; ++i) {
		zy::thread::wait(std::as_const(zy::thread::threads)); // the list form would empty the registry
		zy::scene::tick();
	}

	EXPECT_EQ(serialTicks.load(), entities * (frames + 3));
	EXPECT_EQ(parallelTicks.load(), entities * (frames + 3));
	EXPECT_EQ(fired.load(), queued.load());
	for (zy::Entity* child : children) {
		const auto& assets = child->getComponent<zy::ObjectBehavior::Metadata>().assets;
		EXPECT_EQ(assets.parsed, assets.total);
	}

	zy::scene::destroy();
	zy::instantiator::collect();
	zy::hooks.removeHooks();
	zy::thread::terminate();
	zy::thread::workers = savedWorkers;
	zy::thread::detail::forgetWorkerCount();
}
