#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include <zy/ext/lua/bind/state_mutex.h>

namespace {
	// Long runs of takes by one thread: enough to bias the lock to it where that is possible.
	constexpr int longRun = 500;

	void takeRun(ext::lua::StateMutex& mutex, int& counter, int times) {
		for (int i = 0; i < times; ++i) {
			std::lock_guard outer(mutex);
			std::lock_guard inner(mutex);
			++counter;
		}
	}
}

// Threads that take the lock in long runs (which bias it) and in single takes, nested each time,
// never overlap: the plain counter ends right, and ThreadSanitizer sees no race on it.
TEST(LuaStateMutex, ExcludesOtherThreadsAndNests) {
	ext::lua::StateMutex mutex;
	int counter = 0;
	constexpr int rounds = 40;
	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		for (int round = 0; round < rounds; ++round) takeRun(mutex, counter, longRun);
	});
	for (int t = 0; t < 3; ++t)
		threads.emplace_back([&] {
			for (int round = 0; round < rounds * 20; ++round) {
				takeRun(mutex, counter, 1);
				std::this_thread::yield();
			}
		});
	for (auto& thread : threads) thread.join();
	EXPECT_EQ(counter, rounds * longRun + 3 * rounds * 20);
}

// A thread the lock is biased to may go and wait for another thread that needs the lock: the
// other one takes it without the biased thread's help, and both go on.
TEST(LuaStateMutex, ABiasedThreadThatWaitsKeepsNobodyOut) {
	ext::lua::StateMutex mutex;
	int counter = 0;
	std::promise<void> taken;
	std::thread biased([&] {
		takeRun(mutex, counter, longRun);
		std::thread other([&] {
			takeRun(mutex, counter, 1);
			taken.set_value();
		});
		taken.get_future().wait();
		other.join();
		takeRun(mutex, counter, longRun);
	});
	biased.join();
	// And from yet another thread, after the biased one has ended.
	takeRun(mutex, counter, 1);
	EXPECT_EQ(counter, 2 * longRun + 2);
}
