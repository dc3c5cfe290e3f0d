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

	// Plain heap entry points; the memory pools use these for their own bookkeeping.
	void* malloc_m(std::uint64_t size);
	void free_m(void* pointer, std::uint64_t size = 0);
}

namespace zy {
	// Stateless standard-library allocator forwarding to zy::allocator.
	template <typename T>
	struct Allocator {
		using value_type = T;

		constexpr Allocator() noexcept = default;
		template <typename U> constexpr Allocator(const Allocator<U>&) noexcept {}

		T* allocate(std::size_t n) { return static_cast<T*>(zy::allocator::allocate(n * sizeof(T))); }
		void deallocate(T* p, std::size_t n) noexcept { zy::allocator::deallocate(p, n); }

		template <typename U> bool operator==(const Allocator<U>&) const noexcept { return true; }
		template <typename U> bool operator!=(const Allocator<U>&) const noexcept { return false; }
	};

	// Stateless allocator over the plain heap (zy::allocator::malloc_m/free_m), for storage that
	// must never come from a pool: the pools' own record lists.
	template <typename T>
	struct HeapAllocator {
		using value_type = T;

		constexpr HeapAllocator() noexcept = default;
		template <typename U> constexpr HeapAllocator(const HeapAllocator<U>&) noexcept {}

		T* allocate(std::size_t n) { return static_cast<T*>(zy::allocator::malloc_m(n * sizeof(T))); }
		void deallocate(T* p, std::size_t n) noexcept { zy::allocator::free_m(p, n); }

		template <typename U> bool operator==(const HeapAllocator<U>&) const noexcept { return true; }
		template <typename U> bool operator!=(const HeapAllocator<U>&) const noexcept { return false; }
	};

	namespace stl {
		template <typename T> using vector = std::vector<T, zy::Allocator<T>>;
		template <typename T> using deque = std::deque<T, zy::Allocator<T>>;
		template <typename K, typename V, typename H = std::hash<K>, typename E = std::equal_to<K>>
		using unordered_map = std::unordered_map<K, V, H, E, zy::Allocator<std::pair<const K, V>>>;
	}
}
