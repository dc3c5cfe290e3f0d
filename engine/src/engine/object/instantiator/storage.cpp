#include "storage.h"

#include <zy/engine/object/instantiator.h>
#include <zy/utils/memory/pool.h>

#include <list>
#include <mutex>
#include <unordered_map>

namespace {
	// Every piece of entity storage handed out, whatever pool (or the heap) served it, so that
	// collection never depends on how the entity pool is sized. Entities are built on worker
	// threads too: the list is only read under its lock, and an entity shows up for collection
	// only once its constructor has finished.
	struct Tracker {
		struct Entry {
			void* pointer = nullptr;
			std::uint64_t size = 0;
			bool constructed = false;
		};
		std::mutex mutex;
		std::list<Entry> order;
		std::unordered_map<const void*, std::list<Entry>::iterator> index;
	};

	// Never destroyed: entities may still be released while the process exits.
	Tracker& tracker() {
		static Tracker* instance = new Tracker;
		return *instance;
	}

	pod::MemoryPool& poolInUse() {
		return zy::memoryPool::size(zy::Entity::memoryPool) ? static_cast<pod::MemoryPool&>(zy::Entity::memoryPool)
			: static_cast<pod::MemoryPool&>(zy::memoryPool::global);
	}

	void setConstructed(const zy::Entity* entity, bool constructed) {
		auto& t = tracker();
		std::lock_guard lock(t.mutex);
		auto it = t.index.find(entity);
		if (it != t.index.end()) it->second->constructed = constructed;
	}
}

zy::Entity* zy::instantiator::alloc(std::size_t size) {
	void* pointer = zy::memoryPool::alloc(poolInUse(), size, zy::memoryPool::alignmentFor<std::max_align_t>(zy::memoryPool::alignment));
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	t.index[pointer] = t.order.insert(t.order.end(), Tracker::Entry{pointer, size, false});
	return static_cast<zy::Entity*>(pointer);
}

void zy::instantiator::deallocate(void* pointer) {
	if (!pointer) return;
	{
		auto& t = tracker();
		std::lock_guard lock(t.mutex);
		auto it = t.index.find(pointer);
		if (it == t.index.end()) return;
		t.order.erase(it->second);
		t.index.erase(it);
	}
	// Back to whichever pool holds the address (or the heap for a fallback piece).
	zy::memoryPool::release(poolInUse(), pointer, 0);
}

void zy::instantiator::free(zy::Entity* entity) {
	if (!entity || !valid(entity)) return;
	entity->destroy();
	entity->~Entity();
	deallocate(entity);
}

bool zy::instantiator::valid(const zy::Entity* entity) {
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	return t.index.count(entity) > 0;
}

std::size_t zy::instantiator::count() {
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	return t.index.size();
}

void zy::instantiator::storage::constructed(const zy::Entity* entity) { setConstructed(entity, true); }
void zy::instantiator::storage::destructed(const zy::Entity* entity) { setConstructed(entity, false); }

std::vector<zy::instantiator::storage::Tracked> zy::instantiator::storage::entities() {
	std::vector<Tracked> entities;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	entities.reserve(t.order.size());
	for (const auto& entry : t.order)
		if (entry.constructed) entities.push_back({static_cast<zy::Entity*>(entry.pointer), entry.size});
	return entities;
}
