#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/io/said.h>

namespace pod {
	// One record of a pool's allocation list. A heap block handed out by a pool that did not serve it carries size 0.
	struct Allocation {
		std::uint64_t size = 0;
		void* pointer = nullptr;
	};

	// A pool's pieces in address order, each with the hole after it up to the next piece (or the
	// block's end), kept so that a release and the usual request cost a few steps whatever the
	// number of pieces, and the first fit stays the one a walk over every piece would find:
	// - pieces form a list in address order;
	// - the block is cut into granules, each knowing the first piece that starts in it, so a
	//   release finds its piece in the few that start in its granule;
	// - each granule keeps a bound on the largest hole after the pieces starting in it (coarse for
	//   large holes, sometimes too high, never too low), with levels above holding the largest of
	//   every 16 below, so a search passes over stretches of small holes with a few block-wide
	//   comparisons;
	// - each recent request shape (size and alignment) remembers a piece before which no hole
	//   takes it: the next such request starts there, and a release moves it back only when it
	//   grows a hole before it;
	// - a released piece stays linked in, marked vacated, until the next request or release: the
	//   usual churn (release a piece, then ask for the same size) puts the new piece right where
	//   the old one was, and then nothing in the index has to change at all.
	// Everything lives on the plain heap and grows by doubling; nodes are named by index.
	struct MemoryPoolIndex {
		struct Node {
			std::uintptr_t address = 0;
			std::uint64_t size = 0;
			std::uint64_t hole = 0;
			std::uint32_t previous = 0, next = 0; // 0: none
		};
		// One slot per recent request shape, field by field so a release checks them all at once.
		static constexpr std::uint32_t hintCount = 8;
		struct Hints {
			std::uint64_t size[hintCount] = {}, alignment[hintCount] = {};
			std::uintptr_t end[hintCount] = {};  // where the node's piece ends; 0 in unused slots
			std::uint32_t node[hintCount] = {}; // 0: unused
		};
		// Slot 0 names no node; slot 1 is the block's start, a piece of no size whose hole is the
		// one before the first piece, and whose `previous` is the last piece.
		std::vector<Node, zy::HeapAllocator<Node>> nodes;
		std::vector<std::uint32_t, zy::HeapAllocator<std::uint32_t>> vacant;
		std::vector<std::uint32_t, zy::HeapAllocator<std::uint32_t>> granuleFirst;
		// Largest holes, capped to 31 bits, level after level from the granules up to one entry;
		// each level padded with zeros to whole blocks of 16.
		std::vector<std::int32_t, zy::HeapAllocator<std::int32_t>> largest;
		std::uint32_t levelStart[8] = {};
		std::uint32_t levelCount[8] = {};
		std::uint32_t levels = 0;
		Hints hints;
		std::uint32_t nextHint = 0;
		// A released piece whose node is still linked in (0: none). It counts as gone for every
		// reader: `count` and `used` already leave it out and the record list skips it.
		std::uint32_t vacated = 0;
		std::uint32_t granuleShift = 6;
		std::uint64_t count = 0;
		std::uint64_t used = 0;
		// Taken from the record list on first use (a list filled by hand included).
		bool built = false;
		// The record list lags behind the index until it is asked for.
		bool listStale = false;
	};

	// One contiguous block carved into pieces by first fit in address order.
	struct MemoryPool {
		std::uint64_t size = 0;     // 0: no block, every request goes to the heap
		std::uint8_t* memory = nullptr;
		std::mutex mutex;           // serialises allocation and release
		// Sorted by address; always on the plain heap, never in a pool. Written out from the
		// index when read through zy::memoryPool::allocations, fetch or exists.
		std::vector<pod::Allocation, zy::HeapAllocator<pod::Allocation>> allocations;
		MemoryPoolIndex index;
		// The block is private memory the pool took itself (from the heap, or out of such a block):
		// its whole pages can be handed back to the system to clear them, and read as zero after.
		bool privatePages = false;
		// Requests a full block sent to the heap, as they are said: the first at once, then at most
		// one line every `zy::memoryPool::shortfallReportEvery` with how many there were since.
		// Guarded by `mutex` like the index.
		pod::RecurringLine shortfalls;
	};
}

namespace zy {
	// Owns its block and its record list.
	struct MemoryPool : public pod::MemoryPool {
		constexpr MemoryPool() = default;
		explicit MemoryPool(std::uint64_t size);
		~MemoryPool();
		MemoryPool(const MemoryPool&) = delete;
		MemoryPool& operator=(const MemoryPool&) = delete;
	};

	// Storage for a process-wide pool that is never torn down: the block stays valid for
	// releases that arrive while the process exits (other statics' destructors, other threads).
	// Constant-initialised, so it is usable from any load-time code in any order.
	struct StaticMemoryPool {
		union { zy::MemoryPool pool; };
		constexpr StaticMemoryPool() : pool() {}
		~StaticMemoryPool() {}
	};
}

namespace zy::memoryPool {
	// The alignment the engine passes on every pool request; 0 means none.
	extern std::uint8_t alignment;
	// Other pools take their blocks out of the global pool when it has one.
	extern bool subPool;
	// The global pool; sized first at start-up.
	extern zy::MemoryPool& global;
	// A full pool serves requests from the heap and says so in one ERROR, then at most once this
	// often (microseconds of the engine clock) with the count since: a pool too small for a scene
	// fails many requests a frame.
	inline constexpr std::int64_t shortfallReportEvery = 10'000'000;

	// Gives the pool a block of `size` bytes (0: nothing). A pool that still holds pieces keeps its block.
	void initialize(pod::MemoryPool& pool, std::uint64_t size);
	// The same for a sub-pool whose block the global pool's has room for, which it is then carved
	// out of; false, and the pool left as it was, for any other (sub-pools off, no global block,
	// no room in it, the global pool itself, or pieces still in use).
	bool initializeCarved(pod::MemoryPool& pool, std::uint64_t size);
	// First fit at `alignment` (0: none, any other value works, powers of two or not).
	// No block, or no room: the request is served from the heap and the result's size is 0.
	pod::Allocation allocate(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment);
	void* alloc(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment);
	// Removes the record of `pointer` (its size must be `size` unless that is 0); logs and keeps
	// everything when the pointer or size does not match. Never touches the heap.
	bool free(pod::MemoryPool& pool, void* pointer, std::uint64_t size = 0);
	// Releases a piece to where it came from, found by address: the pool whose block holds it
	// (the innermost one, a sub-pool before the global pool), whichever pool is given; anywhere
	// else the heap (a heap fallback or a block from before the pool was sized). Null does nothing.
	bool release(pod::MemoryPool& pool, void* pointer, std::uint64_t size = 0);
	// The pool whose block holds the address (the innermost one), or null for memory outside every pool.
	pod::MemoryPool* origin(const void* pointer);
	// Whether the pointer lies inside the pool's block.
	inline bool contains(const pod::MemoryPool& pool, const void* pointer) {
		const auto p = reinterpret_cast<std::uintptr_t>(pointer);
		const auto start = reinterpret_cast<std::uintptr_t>(pool.memory);
		return pool.size != 0 && p >= start && p - start < pool.size;
	}
	bool exists(pod::MemoryPool& pool, void* pointer, std::uint64_t size = 0);
	// The matching record, or a static empty one.
	const pod::Allocation& fetch(pod::MemoryPool& pool, void* pointer, std::uint64_t size = 0);
	std::uint64_t size(const pod::MemoryPool& pool);
	std::uint64_t allocated(pod::MemoryPool& pool);
	// The record list, brought up to date; read it only while no other thread uses the pool.
	const decltype(pod::MemoryPool::allocations)& allocations(pod::MemoryPool& pool);
	// {"free":..,"objects":..,"pool":"0x..","size":..,"used":..}
	std::string stats(pod::MemoryPool& pool);
	// Returns the block unless pieces are still live in it; keeps the list.
	void destroy(pod::MemoryPool& pool);

	// The alignment typed pieces use: the setting (8 when it is 0), widened so T's own alignment holds.
	template <typename T>
	constexpr std::uint64_t alignmentFor(std::uint64_t setting) {
		const std::uint64_t base = setting ? setting : 8;
		return std::lcm(base, static_cast<std::uint64_t>(alignof(T)));
	}

	// A copy of `value` in a piece of sizeof(T) bytes; free it with `free`, its destructor is the caller's business.
	template <typename T>
	T& alloc(pod::MemoryPool& pool, const T& value) {
		void* pointer = zy::memoryPool::alloc(pool, sizeof(T), alignmentFor<T>(zy::memoryPool::alignment));
		return *::new (pointer) T(value);
	}
}

namespace zy::component {
	// Component boxes.
	extern zy::MemoryPool& memoryPool;
}

namespace zy::userdata {
	// Data blocks of userdata boxes.
	extern zy::MemoryPool& memoryPool;
}
