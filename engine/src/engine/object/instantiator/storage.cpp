#include "storage.h"

#include <zy/engine/object/instantiator.h>
#include <zy/utils/memory/pool.h>

#include <condition_variable>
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
			// The uid the entity was given (0 before and after), and who holds it alive.
			std::uint64_t uid = 0;
			std::uint32_t holds = 0;
			bool dying = false;
			// Storage of its own (a script's value): found by uid, never collected.
			bool foreign = false;
		};
		using iterator = std::list<Entry>::iterator;
		std::mutex mutex;
		std::condition_variable released;
		std::list<Entry> order;
		std::unordered_map<const void*, iterator> index;
		std::unordered_map<std::uint64_t, iterator> byUid;
		// Entities on storage not from alloc that were given a uid, so that requests made by
		// uid (an asset load) find them too.
		std::list<Entry> foreign;
		std::unordered_map<const void*, iterator> foreignIndex;

		// Callers hold the mutex.
		Entry* named(std::uint64_t uid) {
			auto it = byUid.find(uid);
			return it == byUid.end() ? nullptr : &*it->second;
		}
		// Built, and not on its way out: safe to hand to others.
		Entry* living(std::uint64_t uid) {
			Entry* entry = named(uid);
			return entry && entry->constructed && !entry->dying ? entry : nullptr;
		}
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
		if (it->second->uid) t.byUid.erase(it->second->uid);
		t.order.erase(it->second);
		t.index.erase(it);
	}
	// Back to whichever pool holds the address (or the heap for a fallback piece).
	zy::memoryPool::release(poolInUse(), pointer, 0);
}

void zy::instantiator::free(zy::Entity* entity) {
	if (!entity) return;
	{
		// From here on nobody can take hold of the entity; those who hold it already let go first.
		auto& t = tracker();
		std::unique_lock lock(t.mutex);
		auto it = t.index.find(entity);
		if (it == t.index.end()) return;
		it->second->dying = true;
		t.released.wait(lock, [&] { return it->second->holds == 0; });
	}
	entity->destroy();
	entity->~Entity();
	deallocate(entity);
}

bool zy::instantiator::valid(const zy::Entity* entity) {
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	return t.index.count(entity) > 0;
}

bool zy::instantiator::valid(const zy::Entity* entity, std::uint64_t uid) {
	if (uid == 0) return false;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	const auto* entry = t.named(uid);
	return entry && !entry->foreign && entry->pointer == entity;
}

zy::Entity* zy::instantiator::find(std::uint64_t uid) {
	if (uid == 0) return nullptr;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	const auto* entry = t.living(uid);
	return entry ? static_cast<zy::Entity*>(entry->pointer) : nullptr;
}

zy::instantiator::Hold::Hold(std::uint64_t uid) {
	if (uid == 0) return;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	if (auto* entry = t.living(uid)) {
		++entry->holds;
		m_entity = static_cast<zy::Entity*>(entry->pointer);
	}
}

zy::instantiator::Hold::~Hold() {
	if (!m_entity) return;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	auto it = t.index.find(m_entity);
	if (it == t.index.end()) {
		it = t.foreignIndex.find(m_entity);
		if (it == t.foreignIndex.end()) return;
	}
	if (--it->second->holds == 0) t.released.notify_all();
}

std::size_t zy::instantiator::count() {
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	return t.index.size();
}

void zy::instantiator::storage::constructed(const zy::Entity* entity) { setConstructed(entity, true); }

void zy::instantiator::storage::named(const zy::Entity* entity, std::uint64_t uid) {
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	auto it = t.index.find(entity);
	if (it == t.index.end()) {
		it = t.foreignIndex.find(entity);
		if (it == t.foreignIndex.end()) {
			if (!uid) return;
			Tracker::Entry entry{const_cast<zy::Entity*>(entity), 0, true};
			entry.foreign = true;
			it = t.foreignIndex.emplace(entity, t.foreign.insert(t.foreign.end(), entry)).first;
		}
	}
	auto& entry = *it->second;
	if (entry.uid) t.byUid.erase(entry.uid);
	entry.uid = uid;
	if (uid) t.byUid[uid] = it->second;
}

void zy::instantiator::storage::destructed(const zy::Entity* entity) {
	setConstructed(entity, false);
	auto& t = tracker();
	std::unique_lock lock(t.mutex);
	auto it = t.foreignIndex.find(entity);
	if (it == t.foreignIndex.end()) return;
	// Nobody takes hold of it from here on; those who hold it let go first, as for a collection.
	it->second->dying = true;
	t.released.wait(lock, [&] { return it->second->holds == 0; });
	if (it->second->uid) t.byUid.erase(it->second->uid);
	t.foreign.erase(it->second);
	t.foreignIndex.erase(it);
}

std::vector<zy::instantiator::storage::Tracked> zy::instantiator::storage::entities() {
	std::vector<Tracked> entities;
	auto& t = tracker();
	std::lock_guard lock(t.mutex);
	entities.reserve(t.order.size());
	for (const auto& entry : t.order)
		if (entry.constructed) entities.push_back({static_cast<zy::Entity*>(entry.pointer), entry.size});
	return entities;
}
