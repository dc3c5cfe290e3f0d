// The audio listener following the player: the scene behavior places it on the main thread while
// the player ticks on a worker (run under ThreadSanitizer as well).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <ext/behaviors/scene/frame.h>

#include "fixture.h"

namespace {
	namespace keys = zy::inputs::kbm::states;
	class GameplayPlayerListener : public test::PlayerFixture {};
}

// Looking up and down for 300 ticks on a worker: every place the main thread reads meanwhile is
// one the player's camera had, its eye 0.7 above the entity, and both looks reach the listener.
TEST_F(GameplayPlayerListener, FollowsTheCameraOfAPlayerTickingOnAWorker) {
	zy::Entity& entity = player(R"({"camera": {"position": [0, 0.7, 0]}, "movement": {"rotate": 3}})");
	// What a worker sees of the scene is what the main thread published last.
	zy::scene::getGraph(scene());
	// The two take turns, a tick then a read, paced by counters that order no memory (relaxed):
	// nothing but the engine's own locking orders the tick's writes before the read, so a race
	// between them stays visible to ThreadSanitizer.
	constexpr std::size_t turns = 300;
	std::atomic<std::size_t> ticks{0}, reads{0};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	const auto await = [&](const std::atomic<std::size_t>& counter, std::size_t value) {
		while (counter.load(std::memory_order_relaxed) < value && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
	};
	std::thread worker([&] {
		for (std::size_t i = 0; i < turns; ++i) {
			await(reads, i);
			keys::Up = (i / 60) % 2 == 0;
			keys::Down = !keys::Up;
			tick(entity);
			ticks.store(i + 1, std::memory_order_relaxed);
		}
	});
	float lowest = 0, highest = 0;
	std::size_t misplaced = 0;
	for (std::size_t i = 0; i < turns; ++i) {
		await(ticks, i + 1);
		const auto listener = ext::scenebehavior::listenerPlace(entity);
		misplaced += std::abs(listener.position.y - (1.7f + 0.7f)) > 1e-4f || std::abs(zy::vector::length(listener.forward) - 1) > 1e-3f;
		// The listener looks the other way along the camera's forward axis.
		lowest = std::min(lowest, -listener.forward.y);
		highest = std::max(highest, -listener.forward.y);
		reads.store(i + 1, std::memory_order_relaxed);
	}
	worker.join();
	EXPECT_EQ(misplaced, 0u);
	const auto last = ext::scenebehavior::listenerPlace(entity);
	EXPECT_NEAR(-last.forward.y, view(entity).forward.y, 1e-5f);
	EXPECT_GT(highest, 0.5f);
	EXPECT_LT(lowest, -0.5f);
}
