#include <ext/main/configuration.h>

#include <optional>

#include <zy/engine/object/entity.h>
#include <zy/utils/io/log.h>
#include <zy/utils/memory/decoded.h>
#include <zy/utils/memory/pool.h>

namespace {
	// Every pool's block comes out of one budget. A pool is one block taken at start, its pages
	// committed as they are used: blocks past what the machine has free would have the system end
	// the process once they are filled. Half of what is available leaves the other half to the
	// renderer, the driver and everything else running.
	struct Budget {
		std::optional<std::uint64_t> available;
		std::uint64_t left = 0;
	};

	Budget startingBudget() {
		Budget budget;
		budget.available = ext::configuration::availableMemory();
		if (budget.available) budget.left = *budget.available / 2;
		return budget;
	}

	// A sub-pool carved out of the global pool's block costs the budget nothing more.
	void initializePool(Budget& budget, const char* name, pod::MemoryPool& pool, std::uint64_t size) {
		if (zy::memoryPool::initializeCarved(pool, size)) {
			ZY_LOG_DEBUG("Requesting {} bytes for {} memory pool: {}", size, name, static_cast<const void*>(&pool));
			return;
		}
		if (size > 0 && budget.available) {
			if (size > budget.left) {
				const auto given = budget.left > 0 ? fmt::format("it gets {}", budget.left) : std::string("it gets no block");
				ZY_LOG_WARNING("The {} memory pool of {} bytes is more than the {} bytes left of the pools' budget (half of the {} bytes of memory "
							   "available, for all the pools together); {}",
					name, size, budget.left, *budget.available, given);
				size = budget.left;
			}
			budget.left -= size;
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

	Budget budget = startingBudget();
	readNumber(at(pools, {"alignment"}), zy::memoryPool::alignment);
	const auto globalSize = sizeOf({"size"}, "engine.memory pool.size");
	initializePool(budget, "global", zy::memoryPool::global, globalSize);
	readBoolean(at(pools, {"subPools"}), zy::memoryPool::subPool);
	// Without sub-pools a sized global pool serves everything itself.
	if (globalSize == 0 || zy::memoryPool::subPool) {
		initializePool(budget, "component", zy::component::memoryPool, sizeOf({"pools", "component"}, "engine.memory pool.pools.component"));
		initializePool(budget, "userdata", zy::userdata::memoryPool, sizeOf({"pools", "userdata"}, "engine.memory pool.pools.userdata"));
		initializePool(budget, "entity", zy::Entity::memoryPool, sizeOf({"pools", "entity"}, "engine.memory pool.pools.entity"));
	}
	readBoolean(at(pools, {"override"}), zy::allocator::override);
}

void ext::configuration::applyDecodedBudget(ext::json::Value& config) {
	// Decoded pixels, samples and documents live on the heap beside the pools, the renderer and
	// the driver: they share the half the pools leave.
	const auto available = ext::configuration::availableMemory();
	zy::decoded::bound = available ? *available / 4 : ~std::uint64_t(0);
	ZY_LOG_DEBUG("Decoded assets may hold {} bytes together", zy::decoded::bound.load());
	if (!available || !config.is_object()) return;
	auto& engine = config["engine"];
	if (!engine.is_object()) return;
	auto& limits = engine["limits"];
	if (limits.is_null()) limits = ext::json::Value::object();
	if (limits.is_object() && limits["decoded assets"].is_null()) limits["decoded assets"] = zy::decoded::bound.load();
}
