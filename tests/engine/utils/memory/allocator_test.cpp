#include <gtest/gtest.h>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>

#include "support/log_capture.h"
#include "support/scoped_pool.h"

namespace {
	// Turns the allocator switch on for one test and off again.
	struct OverrideOn {
		OverrideOn() { zy::allocator::override = true; }
		~OverrideOn() { zy::allocator::override = false; }
	};

	bool inGlobal(const void* p) { return zy::memoryPool::contains(zy::memoryPool::global, p); }
}

TEST(Allocator, SwitchOnWithoutGlobalBlockUsesTheHeap) {
	OverrideOn on;
	test::LogCapture log;
	zy::stl::vector<int> values{1, 2, 3};
	EXPECT_FALSE(inGlobal(values.data()));
	values.clear();
	values.shrink_to_fit();
	zy::allocator::deallocate(nullptr);
	EXPECT_TRUE(log.lines().empty());
}

TEST(Allocator, ContainersLiveInTheGlobalPoolWhileTheSwitchIsOn) {
	zy::stl::vector<int> before{1, 2, 3}; // heap storage from before the switch
	test::ScopedPool global(zy::memoryPool::global, 1 << 16);
	test::LogCapture log;
	{
		zy::stl::vector<int> values;
		zy::stl::unordered_map<int, int> map;
		zy::stl::deque<int> queue;
		{
			OverrideOn on;
			values.assign(100, 7);
			map = {{1, 2}, {3, 4}};
			queue.assign(50, 1);
			// Growing storage from before the switch hands the old block back to the heap, quietly.
			before.resize(1000);
		}
		for (const void* storage : {static_cast<const void*>(values.data()), static_cast<const void*>(before.data())}) {
			EXPECT_TRUE(inGlobal(storage));
			EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage) % zy::memoryPool::alignment, 0u);
		}
		EXPECT_GT(zy::memoryPool::allocated(zy::memoryPool::global), 0u);
		zy::allocator::deallocate(nullptr);
	}
	zy::stl::vector<int>().swap(before);
	// Released by address whatever count the containers passed, after the switch went off.
	EXPECT_EQ(zy::memoryPool::allocated(zy::memoryPool::global), 0u);
	EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(Allocator, FullGlobalPoolFallsBackToTheHeapAndLogsOnce) {
	test::ScopedPool global(zy::memoryPool::global, 512);
	test::LogCapture log;
	void* fits = nullptr;
	void* tooBig = nullptr;
	{
		OverrideOn on;
		fits = zy::allocator::allocate(64);
		tooBig = zy::allocator::allocate(4096); // the log's own lists never come from the pool
	}
	EXPECT_TRUE(inGlobal(fits));
	EXPECT_FALSE(inGlobal(tooBig));
	EXPECT_EQ(log.lines().size(), 3u);
	zy::allocator::deallocate(tooBig, 4096); // back to the heap, where it came from
	zy::allocator::deallocate(fits, 64);
	EXPECT_EQ(log.lines().size(), 3u);
	EXPECT_EQ(zy::memoryPool::allocated(zy::memoryPool::global), 0u);
}
