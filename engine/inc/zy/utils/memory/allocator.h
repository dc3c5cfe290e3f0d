#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace zy::allocator {
	// When set (and the global pool has a block), engine containers take their storage from the global pool.
	// Set once at start-up, after the pools are sized.
	extern bool override;

	// Container storage: from the global pool while the switch is on and the pool has a block, else the heap.
	void* allocate(std::uint64_t size);
	// Routed by address, not by the switch: storage inside the global pool's block goes back to the pool,
	// anything else (taken before the switch was set, or a full pool's heap fallback) back to the heap.
	void deallocate(void* pointer, std::uint64_t size = 0);

	// Hands the whole pages inside a range of storage its owner keeps but no longer needs back to
	// the system; they read as zero when next touched. Small ranges are left alone.
	void discard(void* begin, std::uint64_t size);

	// Plain heap entry points; the memory pools use these for their own bookkeeping.
	void* malloc_m(std::uint64_t size);
	// Zero-filled; a large block comes as fresh pages the system commits as they are touched.
	void* calloc_m(std::uint64_t size);
	void free_m(void* pointer, std::uint64_t size = 0);
}

namespace zy {
	// A stateless standard-library allocator over a pair of entry points (`Source::allocate`,
	// `Source::deallocate`); any two instances are interchangeable.
	template <typename T, typename Source>
	struct SourceAllocator {
		using value_type = T;

		constexpr SourceAllocator() noexcept = default;
		template <typename U> constexpr SourceAllocator(const SourceAllocator<U, Source>&) noexcept {}

		T* allocate(std::size_t n) { return static_cast<T*>(Source::allocate(n * sizeof(T))); }
		void deallocate(T* p, std::size_t n) noexcept { Source::deallocate(p, n); }

		template <typename U> bool operator==(const SourceAllocator<U, Source>&) const noexcept { return true; }
		template <typename U> bool operator!=(const SourceAllocator<U, Source>&) const noexcept { return false; }
	};

	namespace allocator {
		struct Engine {
			static void* allocate(std::uint64_t size) { return zy::allocator::allocate(size); }
			static void deallocate(void* p, std::uint64_t n) { zy::allocator::deallocate(p, n); }
		};
		struct Heap {
			static void* allocate(std::uint64_t size) { return zy::allocator::malloc_m(size); }
			static void deallocate(void* p, std::uint64_t n) { zy::allocator::free_m(p, n); }
		};
	}

	// The engine containers' allocator: forwards to zy::allocator::allocate/deallocate.
	template <typename T> using Allocator = SourceAllocator<T, zy::allocator::Engine>;
	// The plain heap (zy::allocator::malloc_m/free_m), for storage that must never come from a
	// pool: the pools' own record lists.
	template <typename T> using HeapAllocator = SourceAllocator<T, zy::allocator::Heap>;

	namespace stl {
		template <typename T> using vector = std::vector<T, zy::Allocator<T>>;
		template <typename T> using deque = std::deque<T, zy::Allocator<T>>;
		template <typename K, typename V, typename H = std::hash<K>, typename E = std::equal_to<K>>
		using unordered_map = std::unordered_map<K, V, H, E, zy::Allocator<std::pair<const K, V>>>;
	}
}
