#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
	ASSERT_EQ(log.lines().size(), 1u) << "one line says the shortfall and what serves it";
	EXPECT_TRUE(log.mentions("out of memory: a request of 4096 bytes is served from the heap")) << log.lines().front();
	zy::allocator::deallocate(tooBig, 4096); // back to the heap, where it came from
	zy::allocator::deallocate(fits, 64);
	EXPECT_EQ(log.lines().size(), 1u);
	EXPECT_EQ(zy::memoryPool::allocated(zy::memoryPool::global), 0u);
}

namespace {
	// The kernel's flags ("VmFlags") of the mapping that holds `address`, or empty.
	std::string mappingFlags(const void* address) {
		std::ifstream maps("/proc/self/smaps");
		const auto at = reinterpret_cast<std::uintptr_t>(address);
		bool inside = false;
		for (std::string line; std::getline(maps, line);) {
			std::uintptr_t from = 0, to = 0;
			if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2 && line.find(':') > line.find(' '))
				inside = from <= at && at < to;
			else if (inside && line.rfind("VmFlags:", 0) == 0)
				return line;
		}
		return {};
	}
}

TEST(Allocator, LargeHeapBlocksAskForHugePagesSmallOnesDoNot) {
	// A kernel built without transparent huge pages refuses the request; the allocation still works.
	if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "this kernel has no transparent huge pages";
	constexpr std::size_t hugePage = std::size_t(2) << 20;
	zy::stl::vector<std::uint8_t> large;
	large.reserve(16 * hugePage);
	const auto inner = (reinterpret_cast<std::uintptr_t>(large.data()) + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
	EXPECT_NE(mappingFlags(reinterpret_cast<const void*>(inner)).find(" hg"), std::string::npos);

	// A block below the size stays as the heap gives it.
	zy::stl::vector<std::uint8_t> small(hugePage);
	const std::string flags = mappingFlags(small.data());
	ASSERT_FALSE(flags.empty());
	EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
}
