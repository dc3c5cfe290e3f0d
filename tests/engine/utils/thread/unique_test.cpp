/*
 * Checks a container that keeps one value and one lock per thread id. Values and locks live in
 * separate maps: reading a value makes its entry, and using a lock makes a lock without a value.
 * The tests take an id on one thread and use it from that thread or another, then look at both
 * maps after cleanup and after eight threads have worked at once.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include <zy/utils/thread/unique.h>

namespace {
	// Runs a call on a thread of its own and returns its result.
	template <typename Call>
	auto elsewhere(Call call) {
		// The async policy forces a new thread, so a lock held by the caller is really tried from
		// outside. Waiting in get() keeps the caller's locals alive for lambdas that capture them
		// by reference.
		return std::async(std::launch::async, call).get();
	}
}

TEST(ThreadUnique, FirstAccessInsertsADefaultValue) {
	zy::ThreadUnique<int*> handles;
	zy::ThreadUnique<zy::stl::vector<int>> buffers;
	auto self = std::this_thread::get_id();
	EXPECT_FALSE(handles.has(self));
	EXPECT_EQ(handles.get(self), nullptr);
	EXPECT_TRUE(handles.has(self));
	EXPECT_TRUE(buffers.get(self).empty());
	buffers.get(self).push_back(7);
	EXPECT_EQ(buffers.get(self).size(), 1u);
	EXPECT_TRUE(handles.mutexes.empty()) << "values and locks are independent";
}

TEST(ThreadUnique, LockOfOneThreadIsSeenTakenFromAnother) {
	zy::ThreadUnique<int> unique;
	auto self = std::this_thread::get_id();
	unique.lockMutex(self);
	EXPECT_FALSE(elsewhere([&] { return unique.tryMutex(self); }));
	unique.unlockMutex(self);
	EXPECT_TRUE(elsewhere([&] {
		bool taken = unique.tryMutex(self);
		if (taken) unique.unlockMutex(self);
		return taken;
	}));
	{
		// The inner scope ends the guard before this same thread tries the lock again below.
		auto guard = unique.guardMutex(self);
		EXPECT_FALSE(elsewhere([&] { return unique.tryMutex(self); }));
	}
	EXPECT_TRUE(unique.tryMutex(self));
	unique.unlockMutex(self);
	EXPECT_FALSE(unique.has(self)) << "locking makes no value";
}

TEST(ThreadUnique, UnlockingALockThatDoesNotExistOnlyCreatesIt) {
	zy::ThreadUnique<int> unique;
	auto self = std::this_thread::get_id();
	unique.unlockMutex(self);
	EXPECT_EQ(unique.mutexes.size(), 1u);
	EXPECT_TRUE(unique.tryMutex(self));
	unique.unlockMutex(self);
}

TEST(ThreadUnique, CleanupKeepsOnlyTheGivenThread) {
	zy::ThreadUnique<int> unique;
	std::promise<void> release;
	// The two threads wait on this shared future, so they are still alive, with distinct ids,
	// while entries are made for them. Their ids must be read before join, which leaves a
	// std::thread with an empty id.
	auto released = release.get_future().share();
	std::vector<std::thread> others;
	for (int i = 0; i < 2; ++i) others.emplace_back([released] { released.wait(); });
	std::vector<std::thread::id> ids = {std::this_thread::get_id(), others[0].get_id(), others[1].get_id()};
	for (std::size_t i = 0; i < ids.size(); ++i) {
		unique.get(ids[i]) = static_cast<int>(i) + 10;
		unique.lockMutex(ids[i]);
		unique.unlockMutex(ids[i]);
	}
	unique.cleanup(ids[0]);
	release.set_value();
	for (auto& other : others) other.join();

	// Sizes are checked before get() is called again, since get() would insert a missing entry and
	// hide a wrong cleanup.
	EXPECT_EQ(unique.values.size(), 1u);
	EXPECT_EQ(unique.mutexes.size(), 1u);
	EXPECT_EQ(unique.get(ids[0]), 10);
	EXPECT_TRUE(unique.mutexes.count(ids[0]));
	int visited = 0;
	unique.forEach([&](const std::thread::id& id, int value) {
		EXPECT_EQ(id, ids[0]);
		EXPECT_EQ(value, 10);
		++visited;
	});
	EXPECT_EQ(visited, 1);
}

TEST(ThreadUnique, ThreadsUseTheirOwnEntriesSideBySide) {
	zy::ThreadUnique<zy::stl::vector<int>> unique;
	std::vector<std::thread> threads;
	for (int t = 0; t < 8; ++t) threads.emplace_back([&unique, t] {
		auto self = std::this_thread::get_id();
		for (int i = 0; i < 200; ++i) {
			auto guard = unique.guardMutex(self);
			unique.get(self).push_back(t);
		}
	});
	// Joining starts after all eight threads exist, so no id can be reused and eight separate
	// entries are expected.
	for (auto& thread : threads) thread.join();
	EXPECT_EQ(unique.values.size(), 8u);
	int total = 0;
	unique.forEach([&](const std::thread::id&, const zy::stl::vector<int>& values) {
		total += static_cast<int>(values.size());
		for (int value : values) EXPECT_EQ(value, values.front());
	});
	// Eight threads push 200 values each, so 8 * 200 = 1600 shows that no push was lost.
	EXPECT_EQ(total, 1600);
}
