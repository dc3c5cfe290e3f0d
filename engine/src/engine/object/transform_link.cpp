/*
 * Keeps a process-wide registry of transforms whose `reference` points into another entity, so the
 * pointer can be cleared or redirected when its target goes. `point` records a link, `copied`
 * carries it over to a copy, and `moved` redirects a parent link. `ended` and `released` clear the
 * pointers into an entity or a block of its storage. One mutex guards the maps, and an atomic
 * count lets most calls return early while no link exists.
 */
#include <zy/engine/object/transform_link.h>
#include <zy/engine/object/entity.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {
	using Transform = pod::Transform<float>;

	// `holder` is the entity the slot lies in, `owner` the one the target lies in. `target`
	// repeats what the slot was pointed at, so a slot changed by hand since can be told apart and
	// is not overwritten. `parent` marks the links `moved` follows.
	struct Link {
		const void* holder = nullptr;
		const void* owner = nullptr;
		const Transform* target = nullptr;
		bool parent = false;
	};

	using Slots = std::unordered_set<Transform*>;

	// `bySlot` holds the links; the other two maps index the same slots by entity. Outside a
	// locked section each slot is listed under exactly its link's owner and holder, and no empty
	// set is kept.
	struct Links {
		std::mutex mutex;
		std::unordered_map<Transform*, Link> bySlot;
		std::unordered_map<const void*, Slots> byOwner;
		std::unordered_map<const void*, Slots> byHolder;
		// Read without the lock: an entity's end looks for nothing while no link is kept.
		std::atomic<std::size_t> size{0};

		void drop(Slots& slots, const void* key, std::unordered_map<const void*, Slots>& index, Transform* slot) {
			slots.erase(slot);
			if (slots.empty()) index.erase(key);
		}

		// The caller holds the mutex.
		void erase(Transform* slot) {
			auto found = bySlot.find(slot);
			if (found == bySlot.end()) return;
			// Copied because erasing the entry ends the original, while its owner and holder are
			// still needed. Their sets may be missing: `ended` takes a set out before erasing its
			// slots.
			const Link link = found->second;
			bySlot.erase(found);
			size.store(bySlot.size(), std::memory_order_relaxed);
			if (auto owner = byOwner.find(link.owner); owner != byOwner.end()) drop(owner->second, link.owner, byOwner, slot);
			if (auto holder = byHolder.find(link.holder); holder != byHolder.end()) drop(holder->second, link.holder, byHolder, slot);
		}

		void insert(Transform* slot, const Link& link) {
			// The slot may be linked to another owner already; without this it would stay in that
			// owner's set. `link` must therefore not refer into `bySlot`.
			erase(slot);
			bySlot[slot] = link;
			byOwner[link.owner].insert(slot);
			byHolder[link.holder].insert(slot);
			size.store(bySlot.size(), std::memory_order_relaxed);
		}
	};

	// Never destroyed: entities end while the process exits too.
	Links& links() {
		static auto* instance = new Links;
		return *instance;
	}
}

void zy::transformLink::point(const void* holder, Transform& slot, const void* owner, Transform& target, bool parent) {
	auto& l = links();
	std::lock_guard lock(l.mutex);
	slot.reference = &target;
	// A reference within one entity is set but not recorded, and an older link of the slot is
	// dropped.
	if (holder == owner) {
		l.erase(&slot);
		return;
	}
	l.insert(&slot, {holder, owner, &target, parent});
}

void zy::transformLink::copied(const Transform& from, const void* holder, Transform& to) {
	auto& l = links();
	if (l.size.load(std::memory_order_relaxed) == 0 || &from == &to) return;
	std::lock_guard lock(l.mutex);
	auto found = l.bySlot.find(const_cast<Transform*>(&from));
	// Expects the value to be copied already: the link carries over only if `to` now refers to the
	// recorded target. Otherwise a link `to` had before is stale and goes.
	if (found == l.bySlot.end() || found->second.target != to.reference) {
		l.erase(&to);
		return;
	}
	Link link = found->second;
	link.holder = holder;
	// The copy's holder is not the child the parent link was made for.
	link.parent = false;
	// Copying a slot that refers to P into entity B records B as holder; copying it into P itself
	// leaves no link.
	if (holder == link.owner) l.erase(&to);
	else l.insert(&to, link);
}

void zy::transformLink::forget(const Transform& slot) {
	auto& l = links();
	if (l.size.load(std::memory_order_relaxed) == 0) return;
	std::lock_guard lock(l.mutex);
	// Only the link goes; the slot's `reference` keeps its value.
	l.erase(const_cast<Transform*>(&slot));
}

void zy::transformLink::moved(zy::Entity& child, zy::Entity& parent) {
	auto& l = links();
	if (l.size.load(std::memory_order_relaxed) == 0 || !child.hasComponent<Transform>()) return;
	Transform* slot = &child.getComponent<Transform>();
	{
		std::lock_guard lock(l.mutex);
		auto found = l.bySlot.find(slot);
		if (found == l.bySlot.end() || !found->second.parent) return;
		// Pointed elsewhere by hand since: the link no longer says anything.
		if (slot->reference != found->second.target) {
			l.erase(slot);
			return;
		}
	}
	// Outside the lock: the parent's store may make the component.
	Transform& target = parent.getComponent<Transform>();
	std::lock_guard lock(l.mutex);
	// Looked up again, since another thread may have dropped or changed the link while the mutex
	// was free.
	auto found = l.bySlot.find(slot);
	if (found == l.bySlot.end() || !found->second.parent) return;
	slot->reference = &target;
	l.insert(slot, {&child, &parent, &target, true});
}

void zy::transformLink::ended(const void* owner) {
	auto& l = links();
	// The null entity stands for "no entity" until the process ends: what refers to it stays.
	if (l.size.load(std::memory_order_relaxed) == 0 || owner == &zy::Entity::null) return;
	std::lock_guard lock(l.mutex);
	if (auto owned = l.byOwner.find(owner); owned != l.byOwner.end()) {
		// Taken out of the index first: `erase` removes slots from the indexed set, which would
		// break a loop running over it.
		const Slots slots = std::move(owned->second);
		l.byOwner.erase(owned);
		for (Transform* slot : slots) {
			auto found = l.bySlot.find(slot);
			if (found == l.bySlot.end()) continue;
			// The holder lives (its end forgets its links): the slot is its own to empty.
			if (slot->reference == found->second.target) slot->reference = nullptr;
			l.erase(slot);
		}
	}
	if (auto held = l.byHolder.find(owner); held != l.byHolder.end()) {
		const Slots slots = std::move(held->second);
		l.byHolder.erase(held);
		// These slots lie in the ending entity, so they are neither read nor written; only their
		// links go.
		for (Transform* slot : slots) l.erase(slot);
	}
}

void zy::transformLink::released(const void* owner, const void* begin, std::size_t bytes) {
	auto& l = links();
	if (l.size.load(std::memory_order_relaxed) == 0 || bytes == 0) return;
	// Compared as integers, since C++ does not specify the order of pointers into unrelated
	// storage.
	const auto from = reinterpret_cast<std::uintptr_t>(begin);
	std::lock_guard lock(l.mutex);
	auto owned = l.byOwner.find(owner);
	if (owned == l.byOwner.end()) return;
	Slots cut;
	for (Transform* slot : owned->second) {
		auto found = l.bySlot.find(slot);
		if (found == l.bySlot.end()) continue;
		const auto at = reinterpret_cast<std::uintptr_t>(found->second.target);
		// The end is exclusive: with `from` 1000 and 64 bytes, a target at 1063 is cut and one at
		// 1064 stays.
		if (at >= from && at < from + bytes) cut.insert(slot);
	}
	// A second pass, because `erase` changes the owner's set the first loop walks and may remove
	// it altogether.
	for (Transform* slot : cut) {
		if (slot->reference == l.bySlot[slot].target) slot->reference = nullptr;
		l.erase(slot);
	}
}

std::size_t zy::transformLink::count() {
	auto& l = links();
	std::lock_guard lock(l.mutex);
	return l.bySlot.size();
}
