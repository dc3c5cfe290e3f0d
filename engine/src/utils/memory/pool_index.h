#pragma once

#include <cstdint>

#include <zy/utils/memory/pool.h>

// The pool's index of pieces and holes. Callers hold the pool's mutex (or know no other thread
// uses the pool). Internal to the library: calls bind directly, not through the symbol table.
#define ZY_POOL_INTERNAL [[gnu::visibility("hidden")]]

namespace zy::memoryPool::detail {
	using Address = std::uintptr_t;

	inline Address address(const void* pointer) { return reinterpret_cast<Address>(pointer); }

	// Rounds the absolute address up to a multiple of `alignment` (any non-zero value; 0 leaves it).
	// Saturates instead of wrapping, so a huge alignment simply never fits.
	inline Address alignUp(Address x, std::uint64_t alignment) {
		if (alignment == 0) return x;
		// Powers of two (the usual case) take a mask instead of a division.
		const Address rest = (alignment & (alignment - 1)) == 0 ? x & (alignment - 1) : x % alignment;
		if (rest == 0) return x;
		const Address step = alignment - rest;
		return x > ~Address{0} - step ? ~Address{0} : x + step;
	}

	// candidate + size < limit, without overflow: fits are strict.
	inline bool endsBefore(Address candidate, std::uint64_t size, Address limit) {
		return candidate < limit && size < limit - candidate;
	}

	// The first fit in address order, recorded: the piece's address, or 0 when no hole holds it.
	ZY_POOL_INTERNAL Address place(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment);

	enum class Removal { removed, notFound, mismatched };
	// Removes the first record at `pointer` when its size is `size` (or `size` is 0); a mismatch
	// leaves it and reports the recorded size.
	ZY_POOL_INTERNAL Removal remove(pod::MemoryPool& pool, Address pointer, std::uint64_t size, std::uint64_t& recordedSize);

	// Brings the record list up to date with the index.
	ZY_POOL_INTERNAL void writeList(pod::MemoryPool& pool);
	// Forgets every record and lays the index out afresh over the pool's block (none when it has none).
	ZY_POOL_INTERNAL void reset(pod::MemoryPool& pool);
	ZY_POOL_INTERNAL std::uint64_t count(pod::MemoryPool& pool);
	ZY_POOL_INTERNAL std::uint64_t used(pod::MemoryPool& pool);
}
