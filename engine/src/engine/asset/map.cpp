/*
 * Holds loaded values by name in one process-wide table and hands out references to their boxes.
 * The table's lock covers finding, adding and erasing an entry, not the use of a reference after
 * the call returns.
 */
#include <zy/engine/asset/asset.h>

#include <mutex>
#include <unordered_map>

namespace {
	// Workers insert while the main thread's behaviors take entries out: one lock per operation.
	struct Map {
		std::mutex mutex;
		std::unordered_map<std::string, pod::PointeredUserdata> entries;

		~Map() {
			for (auto& [name, box] : entries) zy::pointeredUserdata::destroy(box);
		}
	};

	Map& map() {
		static Map instance;
		return instance;
	}
}

bool zy::asset::has(const std::string& name) {
	auto& m = map();
	std::lock_guard lock(m.mutex);
	return m.entries.contains(name);
}

bool zy::asset::has(const Payload& payload) {
	return payload.component || has(payload.filename);
}

pod::PointeredUserdata& zy::asset::get(const std::string& name) {
	auto& m = map();
	std::lock_guard lock(m.mutex);
	// An unknown name gets an empty box here, so has() is true for it afterwards. The reference
	// survives other inserts, but not the entry's removal.
	return m.entries[name];
}

pod::PointeredUserdata& zy::asset::emplace(const std::string& name, pod::PointeredUserdata (*make)()) {
	auto& m = map();
	std::lock_guard lock(m.mutex);
	auto found = m.entries.find(name);
	// make runs under the map's lock, so it must not call back into the map.
	if (found == m.entries.end()) found = m.entries.emplace(name, make()).first;
	return found->second;
}

void zy::asset::remove(const std::string& name) {
	pod::PointeredUserdata box;
	{
		auto& m = map();
		std::lock_guard lock(m.mutex);
		auto found = m.entries.find(name);
		if (found == m.entries.end()) return;
		box = found->second;
		m.entries.erase(found);
	}
	// Outside the lock: a value's destructor may reach the map itself.
	if (box.data) zy::pointeredUserdata::destroy(box);
}

// The box leaves the map undestroyed: destroying it is now up to the caller.
pod::PointeredUserdata zy::asset::release(const std::string& name) {
	auto& m = map();
	std::lock_guard lock(m.mutex);
	auto found = m.entries.find(name);
	if (found == m.entries.end()) return {};
	pod::PointeredUserdata box = found->second;
	m.entries.erase(found);
	return box;
}
