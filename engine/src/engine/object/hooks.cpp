#include <zy/engine/object/hooks.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

// The one registry; its storage is created on first use.
constinit zy::Hooks zy::hooks;
std::atomic<std::uint64_t> zy::Hooks::uids{0};

namespace {
	// A registered handler. A call announces the handler in its thread's runner before it starts
	// it, so that a removal can wait for it; `running` counts only the calls nested too deep for
	// a runner.
	struct Handler {
		pod::Hook hook;
		std::atomic<std::uint32_t> running{0};
		std::atomic<bool> removed{false};
	};
	using handler_t = std::shared_ptr<Handler>;

	// What one thread is running: the handlers of the hook calls under way on it, innermost last.
	// Only that thread writes it; a removal on any thread reads every runner. Runners are never
	// freed: a thread that ends leaves its runner to the next new thread. Announcing a handler is
	// one store to a line of the thread's own, where a count per handler would make every call
	// write to a line that all threads calling that hook share.
	struct Runner {
		static constexpr std::uint32_t depth = 64;
		std::atomic<const Handler*> slots[depth]{};
		// The deepest slot ever used, plus one: removals look no further.
		std::atomic<std::uint32_t> reach{0};
		std::atomic<bool> owned{true};
		Runner* next = nullptr;
		// Owner only.
		std::uint32_t used = 0;
	};
	constinit std::atomic<Runner*> runners{nullptr};

	Runner* claimRunner() {
		for (Runner* runner = runners.load(std::memory_order_acquire); runner; runner = runner->next) {
			bool owned = false;
			if (runner->owned.load(std::memory_order_relaxed) || !runner->owned.compare_exchange_strong(owned, true, std::memory_order_acq_rel)) continue;
			return runner;
		}
		auto* runner = new Runner;
		runner->next = runners.load(std::memory_order_relaxed);
		while (!runners.compare_exchange_weak(runner->next, runner, std::memory_order_acq_rel, std::memory_order_relaxed)) {}
		return runner;
	}

	// The calling thread's runner, claimed on its first call and given back when it ends.
	struct OwnRunner {
		Runner* runner = nullptr;
		~OwnRunner() {
			if (runner) runner->owned.store(false, std::memory_order_release);
			runner = nullptr;
		}
		Runner& get() {
			if (!runner) [[unlikely]] runner = claimRunner();
			return *runner;
		}
	};
	thread_local OwnRunner ownRunner;

	// Handlers of calls nested deeper than a runner holds, run by this thread, innermost last: a
	// removal from inside one of them does not wait for itself.
	thread_local zy::stl::vector<const Handler*> runningDeep;

	// Announces the call of a handler for as long as it runs; empty when the handler was removed first.
	class Running {
	public:
		explicit Running(Handler& handler) : m_handler(&handler), m_runner(&ownRunner.get()) {
			Runner& runner = *m_runner;
			if (runner.used < Runner::depth) [[likely]] {
				if (runner.used >= runner.reach.load(std::memory_order_relaxed)) runner.reach.store(runner.used + 1, std::memory_order_seq_cst);
				auto& slot = runner.slots[runner.used];
				// Sequentially consistent on both sides: either the removal sees this slot, or
				// this call sees the removal and does not start.
				slot.store(&handler, std::memory_order_seq_cst);
				if (handler.removed.load(std::memory_order_seq_cst)) {
					slot.store(nullptr, std::memory_order_release);
					m_handler = nullptr;
					return;
				}
				++runner.used;
				return;
			}
			m_runner = nullptr;
			handler.running.fetch_add(1, std::memory_order_seq_cst);
			if (handler.removed.load(std::memory_order_seq_cst)) {
				releaseDeep();
				m_handler = nullptr;
				return;
			}
			runningDeep.push_back(&handler);
		}
		~Running() {
			if (!m_handler) return;
			if (m_runner) {
				// Released: a removal that sees the slot empty may free what the handler used.
				m_runner->slots[--m_runner->used].store(nullptr, std::memory_order_release);
				return;
			}
			runningDeep.pop_back();
			releaseDeep();
		}
		Running(const Running&) = delete;
		Running& operator=(const Running&) = delete;
		explicit operator bool() const { return m_handler != nullptr; }

	private:
		void releaseDeep() {
			m_handler->running.fetch_sub(1, std::memory_order_seq_cst);
			if (m_handler->removed.load(std::memory_order_seq_cst)) m_handler->running.notify_all();
		}
		Handler* m_handler;
		Runner* m_runner;
	};

	// After the handler was marked removed: returns once no other thread runs it.
	void drain(Handler& handler) {
		const Runner* ownSlots = ownRunner.runner;
		for (Runner* runner = runners.load(std::memory_order_acquire); runner; runner = runner->next) {
			if (runner == ownSlots) continue;
			const std::uint32_t reach = runner->reach.load(std::memory_order_seq_cst);
			for (std::uint32_t i = 0; i < reach; ++i)
				// Removals while the handler runs elsewhere are rare and its run may be long.
				for (int spins = 0; runner->slots[i].load(std::memory_order_seq_cst) == &handler; ++spins) {
					if (spins < 64) std::this_thread::yield();
					else std::this_thread::sleep_for(std::chrono::microseconds(100));
				}
		}
		const auto own = static_cast<std::uint32_t>(std::count(runningDeep.begin(), runningDeep.end(), &handler));
		for (;;) {
			const auto running = handler.running.load(std::memory_order_seq_cst);
			if (running <= own) return;
			handler.running.wait(running, std::memory_order_seq_cst);
		}
	}
}

// Handlers of a name are kept by uid, which is registration order, so adding and removing one
// costs a logarithm however many a name has. A call runs a snapshot of the list without holding
// any lock: the snapshot is made by the first call after a change, installed without a lock of
// its own, and shared by the calls that follow at the cost of a reference count; a removed
// handler is marked in every snapshot that still holds it, and its removal waits for its running calls.
namespace {
	struct Snapshot {
		std::atomic<std::uint32_t> references{1}; // the entry's own
		zy::stl::vector<handler_t> handlers;
	};

	// Freed outside every lock: handlers may own anything.
	void release(Snapshot* snapshot) {
		if (snapshot && snapshot->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete snapshot;
	}

	struct SnapshotReference {
		Snapshot* snapshot;
		~SnapshotReference() { release(snapshot); }
	};
}

struct zy::Hooks::Registry {
	struct Entry {
		std::map<std::uint64_t, handler_t, std::less<>, zy::Allocator<std::pair<const std::uint64_t, handler_t>>> handlers;
		// Null after every change, until a call makes it again.
		std::atomic<Snapshot*> snapshot{nullptr};

		Entry() = default;
		Entry(const Entry&) = delete;
		Entry& operator=(const Entry&) = delete;
		~Entry() { release(snapshot.load(std::memory_order_relaxed)); }

		// Callers share the registry lock, so no change releases the entry's reference meanwhile.
		Snapshot* acquire() {
			Snapshot* current = snapshot.load(std::memory_order_acquire);
			if (!current) {
				auto* made = new Snapshot;
				made->handlers.reserve(handlers.size());
				for (const auto& [uid, handler] : handlers) made->handlers.push_back(handler);
				if (snapshot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) current = made;
				else delete made; // another call made it first
			}
			current->references.fetch_add(1, std::memory_order_relaxed);
			return current;
		}
		// Under the registry lock held alone; the caller releases what it gets after unlocking.
		Snapshot* invalidate() { return snapshot.exchange(nullptr, std::memory_order_acq_rel); }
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
	auto handler = std::allocate_shared<Handler>(zy::Allocator<Handler>{});
	handler->hook = pod::Hook{0, type, callback};
	SnapshotReference released{nullptr};
	Registry& r = registry();
	std::unique_lock lock(r.mutex);
	// Issued under the lock, so uid order is registration order.
	const std::uint64_t uid = ++uids;
	handler->hook.uid = uid;
	auto& entry = r.entries[name];
	entry.handlers.emplace(uid, std::move(handler));
	released.snapshot = entry.invalidate();
	lock.unlock();
	return uid;
}

zy::Hooks::return_t zy::Hooks::call(const std::string& name, const zy::PointeredUserdata& payload) {
	SnapshotReference list{nullptr};
	{
		Registry& r = registry();
		std::shared_lock lock(r.mutex);
		auto it = r.entries.find(name);
		if (it == r.entries.end()) return {};
		list.snapshot = it->second.acquire();
	}
	const auto& handlers = list.snapshot->handlers;
	return_t results;
	results.reserve(handlers.size());
	const std::uint64_t size = payload.size();
	for (const handler_t& handler : handlers) {
		const pod::Hook& hook = handler->hook;
		if (hook.type.size != size || !hook.callback) continue;
		Running running(*handler);
		if (!running) continue;
		results.emplace_back(hook.callback(payload));
	}
	return results;
}

void zy::Hooks::removeHook(const std::string& name, std::uint64_t uid) {
	SnapshotReference released{nullptr};
	handler_t removed;
	{
		Registry& r = registry();
		std::unique_lock lock(r.mutex);
		auto it = r.entries.find(name);
		if (it == r.entries.end()) return;
		auto found = it->second.handlers.find(uid);
		if (found == it->second.handlers.end()) return;
		removed = std::move(found->second);
		removed->removed.store(true, std::memory_order_seq_cst);
		it->second.handlers.erase(found);
		released.snapshot = it->second.invalidate();
		// No entry outlives its last handler, so names carrying dead entities' uids do not pile up.
		if (it->second.handlers.empty()) r.entries.erase(it);
	}
	// Outside the lock: the calls being waited for may register or remove hooks themselves.
	drain(*removed);
}

void zy::Hooks::removeHooks() {
	decltype(Registry::entries) released;
	{
		Registry& r = registry();
		std::unique_lock lock(r.mutex);
		released.swap(r.entries);
		for (auto& [name, entry] : released)
			for (auto& [uid, handler] : entry.handlers) handler->removed.store(true, std::memory_order_seq_cst);
	}
	for (auto& [name, entry] : released)
		for (auto& [uid, handler] : entry.handlers) drain(*handler);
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
