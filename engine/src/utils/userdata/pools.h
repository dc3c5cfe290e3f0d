#pragma once

#include <zy/utils/memory/pool.h>

// Where box blocks come from, shared by both kinds of box.
namespace zy::userdata::pools {
	// The given pool when it has a block, else the global pool.
	inline pod::MemoryPool& orGlobal(pod::MemoryPool& pool) {
		return zy::memoryPool::size(pool) ? pool : zy::memoryPool::global;
	}

	// The userdata pool when it has a block, else the global pool.
	inline pod::MemoryPool& box() { return orGlobal(zy::userdata::memoryPool); }
}
