#pragma once

#include <cstdint>

#include <zy/utils/memory/pool.h>

namespace test {
	// Gives one of the engine's pools a block for the length of a test and takes it back after.
	class ScopedPool {
	public:
		ScopedPool(pod::MemoryPool& pool, std::uint64_t size) : pool(pool) { zy::memoryPool::initialize(pool, size); }
		~ScopedPool() { zy::memoryPool::destroy(pool); }
		ScopedPool(const ScopedPool&) = delete;
		ScopedPool& operator=(const ScopedPool&) = delete;

	private:
		pod::MemoryPool& pool;
	};
}
