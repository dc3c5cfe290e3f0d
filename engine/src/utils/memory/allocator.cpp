#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>

#include <cstdlib>

bool zy::allocator::override = false;

void* zy::allocator::allocate(std::uint64_t size) {
	auto& global = zy::memoryPool::global;
	if (zy::allocator::override && zy::memoryPool::size(global) != 0)
		return zy::memoryPool::alloc(global, size, zy::memoryPool::alignment);
	void* pointer = std::malloc(size);
	if (!pointer && size != 0) throw std::bad_alloc();
	return pointer;
}

void zy::allocator::deallocate(void* pointer, std::uint64_t) {
	// Size 0: the pool checks no size, whatever count a container passes.
	zy::memoryPool::release(zy::memoryPool::global, pointer, 0);
}

void* zy::allocator::malloc_m(std::uint64_t size) { return std::malloc(size); }
void zy::allocator::free_m(void* pointer, std::uint64_t) { std::free(pointer); }
