#include <zy/utils/memory/pool.h>
#include <zy/platform/time.h>
#include <zy/utils/io/log.h>

#include "pool_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::uint8_t zy::memoryPool::alignment = 64;
bool zy::memoryPool::subPool = true;

namespace {
	// The engine's pools live for the whole process: see zy::StaticMemoryPool.
	constinit zy::StaticMemoryPool globalPool;
	constinit zy::StaticMemoryPool componentPool;
	constinit zy::StaticMemoryPool userdataPool;
}
constinit zy::MemoryPool& zy::memoryPool::global = globalPool.pool;
constinit zy::MemoryPool& zy::component::memoryPool = componentPool.pool;
constinit zy::MemoryPool& zy::userdata::memoryPool = userdataPool.pool;

namespace {
	using zy::memoryPool::detail::Address;
	using zy::memoryPool::detail::address;

	// Most pieces are small (component boxes, userdata blocks): a few overlapping stores clear
	// them without the call.
	void zeroFill(void* pointer, std::uint64_t size) {
#if defined(__SSE2__)
		if (size >= 16 && size <= 64) {
			auto* bytes = static_cast<std::uint8_t*>(pointer);
			const __m128i zero = _mm_setzero_si128();
			_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), zero);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + size - 16), zero);
			if (size > 32) {
				_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16), zero);
				_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + size - 32), zero);
			}
			return;
		}
#endif
		std::memset(pointer, 0, size);
	}

	// From this size on, the whole pages of a piece in private memory are handed back to the
	// system rather than written: a sub-pool's block of gigabytes costs nothing until it is used.
	constexpr std::uint64_t clearByPagesFrom = std::uint64_t(2) << 20;

	void clearPiece(const pod::MemoryPool& pool, void* pointer, std::uint64_t size) {
		if (!pool.privatePages || size < clearByPagesFrom) return zeroFill(pointer, size);
		static const auto page = static_cast<Address>(::sysconf(_SC_PAGESIZE));
		const Address start = address(pointer), end = start + size;
		const Address first = (start + page - 1) & ~(page - 1), last = end & ~(page - 1);
		std::memset(pointer, 0, first - start);
		if (last > first && ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
			std::memset(reinterpret_cast<void*>(first), 0, last - first);
		std::memset(reinterpret_cast<void*>(last), 0, end - last);
	}

	std::string pointerText(const void* pointer) {
		return pointer ? fmt::format("{:#x}", address(pointer)) : std::string("0");
	}

	// Callers hold the pool's mutex (or know no other thread uses the pool).
	std::string statsText(pod::MemoryPool& pool) {
		const std::uint64_t used = zy::memoryPool::detail::used(pool);
		return fmt::format(R"({{"free":{},"objects":{},"pool":"{}","size":{},"used":{}}})",
			pool.size - used, zy::memoryPool::detail::count(pool), pointerText(pool.memory), pool.size, used);
	}

	// Every pool that holds a block, so that a piece can be traced back to its pool by address:
	// pool blocks never overlap, except that a sub-pool's block lies inside the global pool's.
	constexpr std::size_t maxSizedPools = 64;
	constinit std::atomic<pod::MemoryPool*> sizedPools[maxSizedPools]{};
	// Slots past this one were never used: every release looks the origin up, most of them with
	// a handful of pools or none.
	constinit std::atomic<std::size_t> sizedPoolsUsed{0};
	// The lowest start and highest end of every block ever enlisted, only ever widened: memory
	// outside it is no pool's, which settles most releases of heap memory (engine containers
	// while the allocator override is off) without visiting the pools.
	constinit std::atomic<Address> spanStart{~Address{0}};
	constinit std::atomic<Address> spanEnd{0};

	void widenSpan(const pod::MemoryPool& pool) {
		const Address start = address(pool.memory), end = start + pool.size;
		Address seen = spanStart.load(std::memory_order_relaxed);
		while (start < seen && !spanStart.compare_exchange_weak(seen, start, std::memory_order_acq_rel)) {}
		seen = spanEnd.load(std::memory_order_relaxed);
		while (end > seen && !spanEnd.compare_exchange_weak(seen, end, std::memory_order_acq_rel)) {}
	}

	void enlist(pod::MemoryPool& pool) {
		widenSpan(pool);
		for (std::size_t i = 0; i < maxSizedPools; ++i) {
			auto& slot = sizedPools[i];
			pod::MemoryPool* expected = nullptr;
			if (slot.load(std::memory_order_relaxed) == &pool) return;
			if (slot.compare_exchange_strong(expected, &pool, std::memory_order_acq_rel)) {
				std::size_t used = sizedPoolsUsed.load(std::memory_order_relaxed);
				while (used < i + 1 && !sizedPoolsUsed.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel)) {}
				return;
			}
		}
		ZY_LOG_WARNING("MemoryPool: {}: more than {} pools with blocks; releases find its pieces only through it", fmt::ptr(&pool), maxSizedPools);
	}

	void delist(pod::MemoryPool& pool) {
		for (auto& slot : sizedPools) {
			pod::MemoryPool* expected = &pool;
			if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
		}
	}

	// Hands a pool's block back to where it came from: a sub-pool's block to the global pool
	// (or the heap, when the global pool could not hold it), the global pool's to the heap.
	void returnBlock(pod::MemoryPool& pool) {
		delist(pool);
		void* block = pool.memory;
		pool.memory = nullptr;
		pool.size = 0;
		pool.privatePages = false;
		if (&pool == &zy::memoryPool::global) zy::allocator::free_m(block);
		else zy::memoryPool::release(zy::memoryPool::global, block, 0);
	}
}

zy::MemoryPool::MemoryPool(std::uint64_t size) {
	if (size) zy::memoryPool::initialize(*this, size);
}

zy::MemoryPool::~MemoryPool() {
	if (this->size) returnBlock(*this);
}

namespace {
	// Frees the pool's block for a new one; false when pieces are still in use.
	bool emptied(pod::MemoryPool& pool) {
		if (pool.size) {
			if (const auto pieces = zy::memoryPool::detail::count(pool)) {
				ZY_LOG_ERROR("MemoryPool: {}: cannot resize, {} pieces are still in use", fmt::ptr(&pool), pieces);
				return false;
			}
			returnBlock(pool);
		}
		if (pool.allocations.capacity() < 64) pool.allocations.reserve(64);
		return true;
	}

	void adopt(pod::MemoryPool& pool, void* block, std::uint64_t size, bool privatePages) {
		pool.memory = static_cast<std::uint8_t*>(block);
		if (!ZY_ASSERT(pool.memory)) std::abort(); // the heap itself is exhausted
		pool.privatePages = privatePages;
		pool.size = size;
		pool.shortfalls = {};
		zy::memoryPool::detail::reset(pool);
		enlist(pool);
	}

	bool carvable(const pod::MemoryPool& pool) {
		return zy::memoryPool::subPool && &pool != &zy::memoryPool::global && zy::memoryPool::global.size;
	}

	// A block out of the global pool's, or null when it has no room: said as any request the global
	// pool cannot hold, unless `quiet` (the caller then takes its block from elsewhere itself).
	void* carve(std::uint64_t size, bool quiet) {
		auto& global = zy::memoryPool::global;
		if (quiet) {
			std::lock_guard<std::mutex> lock(global.mutex);
			const Address placed = zy::memoryPool::detail::place(global, size, zy::memoryPool::alignment);
			if (placed) clearPiece(global, reinterpret_cast<void*>(placed), size);
			return reinterpret_cast<void*>(placed);
		}
		const auto carved = zy::memoryPool::allocate(global, size, zy::memoryPool::alignment);
		if (carved.size != 0) return carved.pointer;
		// The global pool was full and the heap served it, unfilled.
		zy::allocator::free_m(carved.pointer);
		return nullptr;
	}
}

bool zy::memoryPool::initializeCarved(pod::MemoryPool& pool, std::uint64_t size) {
	if (size == 0 || !carvable(pool) || detail::count(pool)) return false;
	void* block = carve(size, true);
	if (!block) return false;
	// Emptied after the carve, so that a pool whose block lies in the global one keeps it on failure.
	emptied(pool);
	adopt(pool, block, size, zy::memoryPool::global.privatePages);
	return true;
}

void zy::memoryPool::initialize(pod::MemoryPool& pool, std::uint64_t size) {
	if (size == 0 || !emptied(pool)) return;
	// A block starts zero-filled, its pages committed as they are used: a pool sized for the
	// worst case costs only what is put in it.
	if (carvable(pool)) {
		if (void* block = carve(size, false)) return adopt(pool, block, size, zy::memoryPool::global.privatePages);
	}
	adopt(pool, zy::allocator::calloc_m(size), size, true);
}

namespace {
	// The line for a request the block could not hold, when one is due; the pool's mutex is held.
	std::optional<std::string> shortfallLine(pod::MemoryPool& pool, std::uint64_t size) {
		const auto due = zy::io::recurring(pool.shortfalls, spec::time.getTime(), zy::memoryPool::shortfallReportEvery);
		if (!due.events) return std::nullopt;
		if (due.first)
			return fmt::format("MemoryPool: {}: out of memory: a request of {} bytes is served from the heap; Stats: {}", fmt::ptr(&pool), size,
				statsText(pool));
		return fmt::format("MemoryPool: {}: out of memory: {} requests in the last {} s were served from the heap, the last of {} bytes; Stats: {}",
			fmt::ptr(&pool), due.events, due.elapsed / 1'000'000, size, statsText(pool));
	}
}

namespace { namespace local {
	// Both entry points share it: alloc, the usual one, then reaches it without going through
	// the library's symbol table, as a call from inside the library to an exported function does.
	// (Named as the public function, whose log lines these are.)
	pod::Allocation allocate(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
		pod::Allocation allocation;
		// Made only when the block is full and a line is due: nothing to build on the usual path.
		std::optional<std::string> outOfMemory;
		{
			std::lock_guard<std::mutex> lock(pool.mutex);
			if (pool.size == 0) {
				allocation.pointer = zy::allocator::malloc_m(size);
			} else {
				if (const Address placed = zy::memoryPool::detail::place(pool, size, alignment)) {
					allocation = {size, reinterpret_cast<void*>(placed)};
					clearPiece(pool, allocation.pointer, size);
				} else {
					// Formatted here, logged after unlocking: the log must never run under a pool's lock.
					outOfMemory = shortfallLine(pool, size);
					allocation.pointer = zy::allocator::malloc_m(size);
				}
			}
		}
		if (outOfMemory) ZY_LOG_ERROR("{}", *outOfMemory);
		if (!ZY_ASSERT(allocation.pointer)) std::abort(); // the heap itself is exhausted
		return allocation;
	}
}}

pod::Allocation zy::memoryPool::allocate(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
	return local::allocate(pool, size, alignment);
}

void* zy::memoryPool::alloc(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
	return local::allocate(pool, size, alignment).pointer;
}

bool zy::memoryPool::free(pod::MemoryPool& pool, void* pointer, std::uint64_t size) {
	if (pool.size == 0 || !pointer) return false;
	std::uint64_t recordedSize = 0;
	enum { removed, notFound, mismatched } outcome = notFound;
	{
		std::lock_guard<std::mutex> lock(pool.mutex);
		if (pool.size == 0) return false;
		using zy::memoryPool::detail::Removal;
		switch (zy::memoryPool::detail::remove(pool, address(pointer), size, recordedSize)) {
			case Removal::notFound: outcome = notFound; break;
			case Removal::mismatched: outcome = mismatched; break;
			case Removal::removed:
				clearPiece(pool, pointer, size);
				outcome = removed;
				break;
		}
	}
	if (outcome == notFound) ZY_LOG_ERROR("cannot free, allocation not found: {}", fmt::ptr(pointer));
	else if (outcome == mismatched) ZY_LOG_ERROR("cannot free, mismatched sized: {} ({} != {})", fmt::ptr(pointer), size, recordedSize);
	return outcome == removed;
}

namespace {
	// The innermost block that holds the address: a sub-pool's rather than the global pool's.
	pod::MemoryPool* innermost(const void* pointer) {
		// Outside every block ever given: settled with two comparisons, as are most releases
		// (engine containers' heap storage) once any pool is sized.
		const Address at = address(pointer);
		if (at < spanStart.load(std::memory_order_acquire) || at >= spanEnd.load(std::memory_order_acquire)) return nullptr;
		pod::MemoryPool* found = nullptr;
		const std::size_t used = sizedPoolsUsed.load(std::memory_order_acquire);
		for (std::size_t i = 0; i < used; ++i) {
			pod::MemoryPool* pool = sizedPools[i].load(std::memory_order_acquire);
			if (pool && zy::memoryPool::contains(*pool, pointer) && (!found || pool->size < found->size)) found = pool;
		}
		return found;
	}
}

pod::MemoryPool* zy::memoryPool::origin(const void* pointer) {
	return pointer ? innermost(pointer) : nullptr;
}

bool zy::memoryPool::release(pod::MemoryPool& pool, void* pointer, std::uint64_t size) {
	if (!pointer) return false;
	// A block given by hand is found only through the pool it belongs to.
	const bool inGiven = zy::memoryPool::contains(pool, pointer);
	if (inGiven && &pool != &zy::memoryPool::global) return zy::memoryPool::free(pool, pointer, size);
	if (pod::MemoryPool* from = innermost(pointer)) return zy::memoryPool::free(*from, pointer, size);
	if (inGiven) return zy::memoryPool::free(pool, pointer, size);
	zy::allocator::free_m(pointer);
	return true;
}

const pod::Allocation& zy::memoryPool::fetch(pod::MemoryPool& pool, void* pointer, std::uint64_t size) {
	static const pod::Allocation none;
	std::lock_guard<std::mutex> lock(pool.mutex);
	zy::memoryPool::detail::writeList(pool);
	for (const auto& allocation : pool.allocations)
		if (allocation.pointer == pointer && (size == 0 || allocation.size == size)) return allocation;
	return none;
}

bool zy::memoryPool::exists(pod::MemoryPool& pool, void* pointer, std::uint64_t size) {
	if (!zy::memoryPool::contains(pool, pointer)) return false;
	return zy::memoryPool::fetch(pool, pointer, size).pointer != nullptr;
}

std::uint64_t zy::memoryPool::size(const pod::MemoryPool& pool) { return pool.size; }

std::uint64_t zy::memoryPool::allocated(pod::MemoryPool& pool) {
	std::lock_guard<std::mutex> lock(pool.mutex);
	return zy::memoryPool::detail::used(pool);
}

const decltype(pod::MemoryPool::allocations)& zy::memoryPool::allocations(pod::MemoryPool& pool) {
	zy::memoryPool::detail::writeList(pool);
	return pool.allocations;
}

std::string zy::memoryPool::stats(pod::MemoryPool& pool) {
	std::lock_guard<std::mutex> lock(pool.mutex);
	return statsText(pool);
}

void zy::memoryPool::destroy(pod::MemoryPool& pool) {
	if (pool.size == 0) return;
	if (const auto pieces = zy::memoryPool::detail::count(pool)) {
		// Handing the block back now would leave those pieces pointing into freed memory.
		ZY_LOG_ERROR("MemoryPool: {}: cannot destroy, {} pieces are still in use", fmt::ptr(&pool), pieces);
		return;
	}
	returnBlock(pool);
}
