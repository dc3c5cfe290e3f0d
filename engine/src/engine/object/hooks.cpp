#include <zy/engine/object/hooks.h>

#include <map>
#include <mutex>

// The one registry; its storage is created on first use.
constinit zy::Hooks zy::hooks;
std::atomic<std::uint64_t> zy::Hooks::uids{0};

// Handlers of a name are kept by uid, which is registration order, so adding and removing one
// costs a logarithm however many a name has. A call runs a snapshot of the list, made once after
// each change and shared by the calls that follow, without holding any lock.
struct zy::Hooks::Registry {
	using snapshot_t = std::shared_ptr<const list_t>;
	struct Entry {
		std::map<std::uint64_t, pod::Hook, std::less<>, zy::Allocator<std::pair<const std::uint64_t, pod::Hook>>> handlers;
		std::mutex snapshotMutex; // calls share the registry lock; this one guards making the snapshot
		snapshot_t snapshot;
	};
	mutable std::shared_mutex mutex;
	zy::stl::unordered_map<std::string, Entry> entries;
};

zy::Hooks::~Hooks() {
	delete m_registry.exchange(nullptr);
}

zy::Hooks::Registry& zy::Hooks::registry() const {
	Registry* current = m_registry.load(std::memory_order_acquire);
	if (current) [[likely]] return *current;
	auto* created = new Registry;
	if (m_registry.compare_exchange_strong(current, created, std::memory_order_acq_rel)) return *created;
	delete created;
	return *current;
}

std::uint64_t zy::Hooks::addHook(const std::string& name, const function_t& callback, const pod::Hook::Type& type) {
	Registry::snapshot_t released; // freed outside the lock: handlers may own anything
	Registry& r = registry();
	std::unique_lock lock(r.mutex);
	// Issued under the lock, so uid order is registration order.
	const std::uint64_t uid = ++uids;
	auto& entry = r.entries[name];
	entry.handlers.emplace(uid, pod::Hook{uid, type, callback});
	released = std::move(entry.snapshot);
	return uid;
}

zy::Hooks::return_t zy::Hooks::call(const std::string& name, const zy::PointeredUserdata& payload) {
	Registry::snapshot_t list;
	{
		Registry& r = registry();
		std::shared_lock lock(r.mutex);
		auto it = r.entries.find(name);
		if (it == r.entries.end()) return {};
		Registry::Entry& entry = it->second;
		std::lock_guard snapshotLock(entry.snapshotMutex);
		if (!entry.snapshot) {
			auto snapshot = std::allocate_shared<list_t>(zy::Allocator<list_t>{});
			snapshot->reserve(entry.handlers.size());
			for (const auto& [uid, hook] : entry.handlers) snapshot->push_back(hook);
			entry.snapshot = std::move(snapshot);
		}
		list = entry.snapshot;
	}
	return_t results;
	results.reserve(list->size());
	const std::uint64_t size = payload.size();
	for (const pod::Hook& hook : *list) {
		if (hook.type.size != size || !hook.callback) continue;
		results.emplace_back(hook.callback(payload));
	}
	return results;
}

void zy::Hooks::removeHook(const std::string& name, std::uint64_t uid) {
	Registry::snapshot_t released;
	pod::Hook removed;
	Registry& r = registry();
	std::unique_lock lock(r.mutex);
	auto it = r.entries.find(name);
	if (it == r.entries.end()) return;
	auto found = it->second.handlers.find(uid);
	if (found == it->second.handlers.end()) return;
	removed = std::move(found->second);
	it->second.handlers.erase(found);
	released = std::move(it->second.snapshot);
	// No entry outlives its last handler, so names carrying dead entities' uids do not pile up.
	if (it->second.handlers.empty()) r.entries.erase(it);
	lock.unlock();
}

void zy::Hooks::removeHooks() {
	decltype(Registry::entries) released;
	Registry& r = registry();
	std::unique_lock lock(r.mutex);
	released.swap(r.entries);
	lock.unlock();
}

bool zy::Hooks::exists(const std::string& name) const {
	Registry& r = registry();
	std::shared_lock lock(r.mutex);
	return r.entries.count(name) > 0;
}

std::size_t zy::Hooks::size() const {
	Registry& r = registry();
	std::shared_lock lock(r.mutex);
	return r.entries.size();
}
