#include <atomic>
#include <thread>

#include "fixture.h"
#include "support/watchdog.h"

namespace {
	namespace rp = ext::reactphysics;
	using PhysicsThreads = test::PhysicsWorld;

	// Until every worker has finished `ahead` more rounds than `from` counts.
	void awaitRounds(const std::vector<std::atomic<int>>& rounds, const std::vector<int>& from, int ahead) {
		for (std::size_t i = 0; i < rounds.size(); ++i)
			while (rounds[i].load() < from[i] + ahead) std::this_thread::yield();
	}
}

// Worker ticks move their own bodies and cast rays while the main thread makes and ends
// bodies and steps the world: the world's lock keeps them apart. The lock is not fair, so a
// worker may wait out many of the main thread's frames (and floor friction stops its body in
// about 25); what a worker set is checked once it has surely set it.
TEST_F(PhysicsThreads, WorkersAndTheMainThreadShareTheWorld) {
	test::Watchdog watchdog("PhysicsThreads");
	makeWorld();
	box({0, -0.5f, 0}, 0, {50, 0.5f, 50});
	std::vector<pod::Physics*> players;
	for (int i = 0; i < 4; ++i) players.push_back(&box({float(i) * 3, 1, 0}, 1));

	std::atomic<bool> running{true};
	std::atomic<int> hits{0};
	std::vector<std::atomic<int>> rounds(players.size());
	std::vector<std::thread> workers;
	for (std::size_t i = 0; i < players.size(); ++i) {
		workers.emplace_back([player = players[i], &round = rounds[i], &running, &hits] {
			while (running) {
				rp::setVelocity(*player, {0, 0, 1});
				rp::applyRotation(*player, pod::Vector3f{0, 1, 0}, 0.01f);
				if (rp::rayCast(*player, {0, 5, 0}, {0, -10, 0})) ++hits;
				rp::activateCollision(*player, true);
				++round;
			}
		});
	}
	// Every worker is under way before the frames start.
	awaitRounds(rounds, std::vector<int>(players.size(), 0), 1);
	for (int frame = 0; frame < 60; ++frame) {
		auto& extra = box({-10, 2, float(frame)}, 1);
		this->frame(step);
		rp::destroy(extra);
	}
	// A whole round of each worker after the last frame, so its velocity is the last one set.
	std::vector<int> after;
	for (const auto& round : rounds) after.push_back(round.load());
	awaitRounds(rounds, after, 2);
	running = false;
	for (auto& worker : workers) worker.join();
	// The velocities the workers set go through a step and come back.
	frame(step);

	EXPECT_GT(hits.load(), 0);
	for (pod::Physics* player : players) {
		EXPECT_NE(player->body, nullptr);
		EXPECT_GT(player->linear.velocity.z, 0.0f);
	}
}
