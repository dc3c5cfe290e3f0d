#pragma once

#include <cstdint>
#include <vector>

namespace zy {
	class Entity;
}

// Which storage from zy::instantiator::alloc holds a finished entity, in allocation order.
namespace zy::instantiator::storage {
	// Called at the end and at the start of an entity's life; storage not from alloc is ignored.
	void constructed(const zy::Entity* entity);
	void destructed(const zy::Entity* entity);
	// Records the uid the entity was given (0: it has none any more).
	void named(const zy::Entity* entity, std::uint64_t uid);
	struct Tracked {
		zy::Entity* entity = nullptr;
		std::uint64_t size = 0;
	};
	// The entities whose construction finished, in allocation order.
	std::vector<Tracked> entities();
}
