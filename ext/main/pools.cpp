#include <ext/main/configuration.h>

#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/pool.h>

namespace {
	void initializePool(const char* name, pod::MemoryPool& pool, std::uint64_t size) {
		// A pool is one block taken at start, its pages committed as they are used: one past what
		// the machine has free would have the system end the process once it is filled. Half of
		// it leaves the other half to the renderer, the driver and everything else running.
		if (const auto most = ext::configuration::availableMemory() / 2; most > 0 && size > most) {
			ZY_LOG_WARNING("The {} memory pool of {} bytes is more than half of the {} bytes of memory available; it gets {}", name, size,
				most * 2, most);
			size = most;
		}
		ZY_LOG_DEBUG("Requesting {} bytes for {} memory pool: {}", size, name, static_cast<const void*>(&pool));
		zy::memoryPool::initialize(pool, size);
	}
}

void ext::configuration::applyMemoryPools(const ext::json::Value& config) {
	const auto& pools = at(config, {"engine", "memory pool"});
	bool enabled = true;
	readBoolean(at(pools, {"enabled"}), enabled);
	// A switched-off pool set gets no blocks at all.
	auto sizeOf = [&](std::initializer_list<std::string_view> keys, std::string_view key) {
		return enabled ? poolSize(at(pools, keys), key) : std::uint64_t{0};
	};

	readNumber(at(pools, {"alignment"}), zy::memoryPool::alignment);
	const auto globalSize = sizeOf({"size"}, "engine.memory pool.size");
	initializePool("global", zy::memoryPool::global, globalSize);
	readBoolean(at(pools, {"subPools"}), zy::memoryPool::subPool);
	// Without sub-pools a sized global pool serves everything itself.
	if (globalSize == 0 || zy::memoryPool::subPool) {
		initializePool("component", zy::component::memoryPool, sizeOf({"pools", "component"}, "engine.memory pool.pools.component"));
		initializePool("userdata", zy::userdata::memoryPool, sizeOf({"pools", "userdata"}, "engine.memory pool.pools.userdata"));
		initializePool("entity", zy::Entity::memoryPool, sizeOf({"pools", "entity"}, "engine.memory pool.pools.entity"));
	}
	readBoolean(at(pools, {"override"}), zy::allocator::override);
}
