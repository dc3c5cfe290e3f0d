#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace zy::allocator {
	// When set (and the global pool has a block), engine containers take their storage from the global pool.
	extern bool override;

	void* allocate(std::uint64_t size);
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

		Allocator() noexcept = default;
		template <typename U> Allocator(const Allocator<U>&) noexcept {}

		T* allocate(std::size_t n) { return static_cast<T*>(zy::allocator::allocate(n * sizeof(T))); }
		void deallocate(T* p, std::size_t n) noexcept { zy::allocator::deallocate(p, n); }

		template <typename U> bool operator==(const Allocator<U>&) const noexcept { return true; }
		template <typename U> bool operator!=(const Allocator<U>&) const noexcept { return false; }
	};

	namespace stl {
		template <typename T> using vector = std::vector<T, zy::Allocator<T>>;
		template <typename T> using deque = std::deque<T, zy::Allocator<T>>;
		template <typename K, typename V, typename H = std::hash<K>, typename E = std::equal_to<K>>
		using unordered_map = std::unordered_map<K, V, H, E, zy::Allocator<std::pair<const K, V>>>;
	}
}
