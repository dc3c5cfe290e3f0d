#include <zy/utils/memory/allocator.h>

#include <cstdlib>

bool zy::allocator::override = false;

void* zy::allocator::allocate(std::uint64_t size) { return std::malloc(size); }
void zy::allocator::deallocate(void* pointer, std::uint64_t) { std::free(pointer); }
void* zy::allocator::malloc_m(std::uint64_t size) { return std::malloc(size); }
void zy::allocator::free_m(void* pointer, std::uint64_t) { std::free(pointer); }
