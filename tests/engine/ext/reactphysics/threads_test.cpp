#include <atomic>
#include <thread>

#include "fixture.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsThreads = test::PhysicsWorld;
}

// Worker ticks move their own bodies and cast rays while the main thread makes and ends
// bodies and steps the world: the world's lock keeps them apart.
TEST_F(PhysicsThreads, WorkersAndTheMainThreadShareTheWorld) {
	makeWorld();
	box({0, -0.5f, 0}, 0, {50, 0.5f, 50});
	std::vector<pod::Physics*> players;
	for (int i = 0; i < 4; ++i) players.push_back(&box({float(i) * 3, 1, 0}, 1));

	std::atomic<bool> running{true};
	std::atomic<int> hits{0};
	std::vector<std::thread> workers;
	for (pod::Physics* player : players) {
		workers.emplace_back([player, &running, &hits] {
			while (running) {
				rp::setVelocity(*player, {0, 0, 1});
				rp::applyRotation(*player, pod::Vector3f{0, 1, 0}, 0.01f);
				if (rp::rayCast(*player, {0, 5, 0}, {0, -10, 0})) ++hits;
				rp::activateCollision(*player, true);
			}
		});
	}
	for (int frame = 0; frame < 60; ++frame) {
		auto& extra = box({-10, 2, float(frame)}, 1);
		this->frame(step);
		rp::destroy(extra);
	}
	running = false;
	for (auto& worker : workers) worker.join();

	EXPECT_GT(hits.load(), 0);
	for (pod::Physics* player : players) {
		EXPECT_NE(player->body, nullptr);
		EXPECT_GT(player->linear.velocity.z, 0.0f);
	}
}
