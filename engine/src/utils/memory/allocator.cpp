#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

bool zy::allocator::override = false;

namespace {
	constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
	// Blocks from this size on hold at least one whole huge page wherever they start.
	constexpr std::uint64_t largeBlock = std::uint64_t(4) << 20;

	// Large blocks (mesh buffers, image pixels) are written once right after they are taken, and
	// each fresh 4 KiB page costs a fault; the whole 2 MiB pages inside such a block are marked
	// for transparent huge pages, which take one fault per 2 MiB. Only the block's own whole
	// pages are marked: the heap around it is left as it is. Where the kernel keeps huge pages
	// off the mark is ignored.
	void preferHugePages(void* pointer, std::uint64_t size) {
		const auto start = reinterpret_cast<std::uintptr_t>(pointer);
		const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
		const std::uintptr_t last = (start + size) & ~(hugePage - 1);
		if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
	}
}

void* zy::allocator::allocate(std::uint64_t size) {
	auto& global = zy::memoryPool::global;
	if (zy::allocator::override && zy::memoryPool::size(global) != 0)
		return zy::memoryPool::alloc(global, size, zy::memoryPool::alignment);
	void* pointer = std::malloc(size);
	if (!pointer && size != 0) throw std::bad_alloc();
	if (size >= largeBlock) preferHugePages(pointer, size);
	return pointer;
}

void zy::allocator::deallocate(void* pointer, std::uint64_t) {
	// Size 0: the pool checks no size, whatever count a container passes.
	zy::memoryPool::release(zy::memoryPool::global, pointer, 0);
}

void zy::allocator::discard(void* begin, std::uint64_t size) {
	// Below a huge page the pages given back are too few to pay for the call.
	if (size < hugePage) return;
	const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
	const auto start = reinterpret_cast<std::uintptr_t>(begin);
	const std::uintptr_t first = (start + page - 1) & ~(page - 1);
	const std::uintptr_t last = (start + size) & ~(page - 1);
	if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void* zy::allocator::malloc_m(std::uint64_t size) { return std::malloc(size); }
void* zy::allocator::calloc_m(std::uint64_t size) { return std::calloc(1, size); }
void zy::allocator::free_m(void* pointer, std::uint64_t) { std::free(pointer); }
