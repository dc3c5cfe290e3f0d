/*
 * Counts the users of each name's mutex in a shared table, so that an entry lives only while
 * someone refers to it.
 */
#include "name_lock.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

struct zy::asset::detail::NameLock::Entry {
	std::mutex mutex;
	std::uint32_t users = 0;
};

namespace {
	using Entry = zy::asset::detail::NameLock::Entry;

	struct Table {
		std::mutex mutex;
		// Node-based: an entry stays where it is while others come and go.
		std::unordered_map<std::string, Entry> entries;
	};

	Table& table() {
		static Table instance;
		return instance;
	}
}

zy::asset::detail::NameLock::NameLock(const std::string& name, bool wait) : name(name) {
	{
		std::lock_guard lock(table().mutex);
		entry = &table().entries[name];
		// Counted before the wait: a holder leaving meanwhile takes users from 2 to 1, and the
		// entry stays.
		++entry->users;
	}
	if (wait) {
		entry->mutex.lock();
		owned = true;
	} else {
		owned = entry->mutex.try_lock();
	}
}

zy::asset::detail::NameLock::~NameLock() {
	if (owned) entry->mutex.unlock();
	std::lock_guard lock(table().mutex);
	// A failed try was counted too, so the count drops whether or not the lock was owned.
	if (--entry->users == 0) table().entries.erase(name);
}
