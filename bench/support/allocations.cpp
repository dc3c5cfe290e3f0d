/*
 * Replaces the global operator new and delete so that each call to these forms of new adds one to
 * a shared counter, which bench::allocations() reads. The throwing forms share two helpers, one
 * for plain and one for over-aligned memory, while the nothrow forms count and call malloc
 * themselves. Memory comes from malloc or aligned_alloc, so every delete can pass it to free;
 * deleting leaves the count as it is.
 */
#include "support/allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
	std::atomic<std::uint64_t> counted{0};

	void* allocate(std::size_t size) {
		counted.fetch_add(1, std::memory_order_relaxed);
		// malloc(0) may return null, which would look like a failure here, so an empty request
		// asks for one byte.
		if (void* memory = std::malloc(size ? size : 1)) return memory;
		throw std::bad_alloc();
	}
	void* allocateAligned(std::size_t size, std::align_val_t alignment) {
		counted.fetch_add(1, std::memory_order_relaxed);
		const auto align = static_cast<std::size_t>(alignment);
		// The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 *
		// 64 = 128.
		if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
		throw std::bad_alloc();
	}
}

std::uint64_t bench::allocations() { return counted.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
	counted.fetch_add(1, std::memory_order_relaxed);
	return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
	counted.fetch_add(1, std::memory_order_relaxed);
	return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
