#include <zy/engine/object/hooks.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <zy/utils/io/log.h>
#include <zy/utils/thread/process_barrier.h>

// The one registry; its storage is created on first use.
constinit zy::Hooks zy::hooks;
std::atomic<std::uint64_t> zy::Hooks::uids{0};

namespace {
	// Two places pair a frequent side with a rare one, each storing a mark and then looking at the
	// other's: a call announcing the handler it starts against a removal of that handler, and a
	// look-up on the registry's home thread against a change from another thread. The frequent
	// side stores its mark plainly and the rare side makes every thread of the process pass a
	// full barrier instead: a call costs no fence of its own, and only the rare side pays (a few
	// microseconds). Without the system's help the frequent side fences itself. The answer is
	// kept here, where every call reads it, once a thread first calls or changes the registry.
	constinit std::atomic<bool> processBarrierInUse{false};

	void learnWhetherProcessBarrierIsInUse() {
		if (zy::thread::processBarrierAvailable()) processBarrierInUse.store(true, std::memory_order_release);
	}

	// The frequent side's fence, between its mark and its look.
	void lightFence() {
		if (processBarrierInUse.load(std::memory_order_relaxed)) [[likely]] std::atomic_signal_fence(std::memory_order_seq_cst);
		else std::atomic_thread_fence(std::memory_order_seq_cst);
	}

	// The rare side's fence, between its mark and its look.
	void heavyFence() {
		if (processBarrierInUse.load(std::memory_order_acquire) && zy::thread::processBarrier()) return;
		std::atomic_thread_fence(std::memory_order_seq_cst);
	}

	// A registered handler. A call announces the handler in its thread's runner before it starts
	// it, so that a removal can wait for it; `running` counts only the calls nested too deep for
	// a runner.
	struct Handler {
		pod::Hook hook;
		std::atomic<std::uint32_t> running{0};
		std::atomic<bool> removed{false};
		// Registered through a typed or payload-less wrapper, which reads a payload only to copy it.
		bool wrapper = false;
	};
	using handler_t = std::shared_ptr<Handler>;

	// One hook call under way on a thread.
	struct Snapshot;
	struct Frame {
		// The handler list it runs: a list a change replaced is freed only once no frame holds it.
		std::atomic<const Snapshot*> list{nullptr};
		// The handler it runs right now: a removal on another thread waits while it is here.
		std::atomic<const Handler*> handler{nullptr};
	};

	// What one thread is running: the hook calls under way on it, outermost first. Only that
	// thread writes it; a change or removal on any thread reads every runner. Runners are never
	// freed: a thread that ends leaves its runner to the next new thread. Announcing a handler is
	// one store to a line of the thread's own, where a count per handler would make every call
	// write to a line that all threads calling that hook share.
	struct Runner {
		static constexpr std::uint32_t depth = 64;
		Frame frames[depth];
		// The deepest frame ever used, plus one: others look no further.
		std::atomic<std::uint32_t> reach{0};
		// Calls nested too deep for `frames`, which run on a copy of the list instead.
		std::atomic<std::uint32_t> copies{0};
		// Set while the thread looks a name up: a change waits for it to clear.
		std::atomic<bool> reading{false};
		// The serial number of the registry whose home thread this is: its look-ups there go
		// without a fence (see below). Set once, by the thread itself.
		std::uint64_t homeOf = 0;
		std::atomic<bool> owned{true};
		Runner* next = nullptr;
		// Frames in use; owner only.
		std::uint32_t calls = 0;
	};
	constinit std::atomic<Runner*> runners{nullptr};
	constinit std::atomic<std::uint64_t> registriesMade{0};

	[[gnu::noinline]] Runner* claimRunner() {
		learnWhetherProcessBarrierIsInUse();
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

	// The calling thread's runner, claimed on its first call and given back when the thread ends.
	// A plain pointer in the initial TLS block: every call reads it, and a thread_local with a
	// destructor would cost a function call per access.
	[[gnu::tls_model("initial-exec")]] thread_local Runner* runnerHere = nullptr;
	// Set once the thread's storage is being torn down and its runner was given back.
	[[gnu::tls_model("initial-exec")]] thread_local bool runnerGivenBack = false;
	struct RunnerRelease {
		bool armed = false;
		~RunnerRelease() {
			if (runnerHere) runnerHere->owned.store(false, std::memory_order_release);
			runnerHere = nullptr;
			runnerGivenBack = true;
		}
	};
	thread_local RunnerRelease runnerRelease;

	[[gnu::noinline]] Runner& claimRunnerHere() {
		runnerHere = claimRunner();
		runnerRelease.armed = true; // constructs it, so that its destructor runs at thread exit
		return *runnerHere;
	}

	inline Runner& ownRunner() {
		if (Runner* runner = runnerHere) [[likely]] return *runner;
		return claimRunnerHere();
	}

	// A change claims a runner too, to be the registry's home, but none on a thread that is
	// ending (a static's destructor removing its hooks at exit).
	Runner* changingRunner() {
		if (runnerHere || runnerGivenBack) return runnerHere;
		return &claimRunnerHere();
	}

	// Handlers of calls nested deeper than a runner holds, run by this thread, innermost last: a
	// removal from inside one of them does not wait for itself.
	thread_local zy::stl::vector<const Handler*> runningDeep;

	// Calls this thread refused for nesting deeper than `zy::Hooks::maxDepth`.
	[[gnu::tls_model("initial-exec")]] thread_local std::uint64_t refusalsHere = 0;

	// The hook calls under way on this thread that run handlers.
	std::uint32_t depthHere() {
		const Runner* runner = runnerHere;
		return runner ? runner->calls + runner->copies.load(std::memory_order_relaxed) : 0;
	}

	// Announces the call of a handler for as long as it runs, in the call's frame (none for a call
	// nested too deep); empty when the handler was removed first.
	class Running {
	public:
		Running(Handler& handler, Frame* frame) : m_handler(&handler), m_frame(frame) {
			if (frame) [[likely]] {
				// Either the removal sees this frame, or this call sees the removal and does not start.
				frame->handler.store(&handler, std::memory_order_relaxed);
				lightFence();
				if (handler.removed.load(std::memory_order_relaxed)) {
					frame->handler.store(nullptr, std::memory_order_release);
					m_handler = nullptr;
				}
				return;
			}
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
			if (m_frame) [[likely]] {
				// Released: a removal that sees the frame empty may free what the handler used.
				m_frame->handler.store(nullptr, std::memory_order_release);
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
		Frame* m_frame;
	};

	// After the handler was marked removed: returns once no other thread runs it. `elsewhere`: a
	// call on another thread may hold it (see `heldElsewhere`), and `heavyFence` ran since the mark.
	void drain(Handler& handler, bool elsewhere) {
		const Runner* ownSlots = runnerHere;
		for (Runner* runner = elsewhere ? runners.load(std::memory_order_acquire) : nullptr; runner; runner = runner->next) {
			if (runner == ownSlots) continue;
			const std::uint32_t reach = runner->reach.load(std::memory_order_seq_cst);
			for (std::uint32_t i = 0; i < reach; ++i)
				// Removals while the handler runs elsewhere are rare and its run may be long.
				for (int spins = 0; runner->frames[i].handler.load(std::memory_order_seq_cst) == &handler; ++spins) {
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
// its own, and shared by the calls that follow; a removed handler is marked in every snapshot
// that still holds it, and its removal waits for its running calls.
//
// No call writes to memory that other threads share. A call looks its name up while its runner's
// `reading` flag is set, and a change first raises the registry's `writing` flag, then waits for
// every other runner's `reading` to clear: a call that sees `writing` waits for the change
// instead. The call leaves the snapshot it took in its runner; a change that replaces a snapshot
// frees it at once when no runner holds it, and otherwise leaves it marked retired for the last
// such call (or the next change) to free.
//
// Raising a flag and then looking at the other side's takes a full fence. The registry's home
// thread, the first that changes it (the main thread, which makes nearly every change and call),
// raises `reading` without one: a change from another thread passes the process barrier before
// it looks at the flags, and a change on the home thread cannot meet a look-up there. Calls on
// other threads fence themselves, as do changes, which are rare beside calls.
namespace {
	struct Snapshot {
		zy::stl::vector<handler_t> handlers;
		std::atomic<bool> retired{false};
	};

	bool heldByAnyRunner(const Snapshot* snapshot) {
		for (Runner* runner = runners.load(std::memory_order_acquire); runner; runner = runner->next) {
			const std::uint32_t reach = runner->reach.load(std::memory_order_acquire);
			for (std::uint32_t i = 0; i < reach; ++i)
				if (runner->frames[i].list.load(std::memory_order_acquire) == snapshot) return true;
		}
		return false;
	}

	// Whether a call under way on another thread may still start the handler: one holds a list
	// with it, or runs on a copy. Calls that look the name up later no longer find it, so when none
	// does, its removal has nothing to wait for. Under the registry's change, so no list held
	// is freed meanwhile.
	// Null: any handler.
	bool heldElsewhere(const Handler* handler) {
		const Runner* own = runnerHere;
		for (Runner* runner = runners.load(std::memory_order_acquire); runner; runner = runner->next) {
			if (runner == own) continue;
			if (runner->copies.load(std::memory_order_acquire)) return true;
			const std::uint32_t reach = runner->reach.load(std::memory_order_acquire);
			for (std::uint32_t i = 0; i < reach; ++i)
				if (const Snapshot* snapshot = runner->frames[i].list.load(std::memory_order_acquire)) {
					if (!handler) return true;
					for (const auto& held : snapshot->handlers)
						if (held.get() == handler) return true;
				}
		}
		return false;
	}

	void waitBriefly(int& spins) {
		if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
			__builtin_ia32_pause();
#endif
		} else {
			std::this_thread::yield();
		}
	}
}

struct zy::Hooks::Registry {
	struct Entry {
		std::map<std::uint64_t, handler_t, std::less<>, zy::Allocator<std::pair<const std::uint64_t, handler_t>>> handlers;
		// Null after every change, until a call makes it again.
		std::atomic<Snapshot*> snapshot{nullptr};

		Entry() = default;
		Entry(const Entry&) = delete;
		Entry& operator=(const Entry&) = delete;
		~Entry() { delete snapshot.load(std::memory_order_relaxed); }

		// Callers are looking up, so no change replaces the snapshot meanwhile.
		[[gnu::always_inline]] Snapshot* acquire() {
			Snapshot* current = snapshot.load(std::memory_order_acquire);
			if (current) [[likely]] return current;
			return make();
		}
		[[gnu::noinline]] Snapshot* make() {
			Snapshot* current = nullptr;
			auto* made = new Snapshot;
			made->handlers.reserve(handlers.size());
			// A handler without a function never runs.
			for (const auto& [uid, handler] : handlers)
				if (handler->hook.callback) made->handlers.push_back(handler);
			if (snapshot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
			delete made; // another call made it first
			return current;
		}
	};

	// Serialises changes; a call that meets a change under way takes it too, to wait.
	std::mutex changing;
	std::atomic<bool> writing{false};
	// The runner of the first thread that changed the registry; set once, under `changing`.
	const Runner* home = nullptr;
	// Never reused, unlike the registry's address.
	const std::uint64_t serial = registriesMade.fetch_add(1, std::memory_order_relaxed) + 1;
	zy::stl::unordered_map<std::string, Entry> entries;
	// Replaced snapshots some call still held; guarded by `changing`.
	zy::stl::vector<Snapshot*> retired;

	~Registry() {
		for (Snapshot* snapshot : retired) delete snapshot;
	}

	// Marks a replaced snapshot and keeps it while a call holds it; the caller deletes whatever
	// `freed` gets, outside every lock: handlers may own anything. Under `changing`.
	void retire(Snapshot* snapshot, zy::stl::vector<Snapshot*>& freed) {
		if (!snapshot) return;
		snapshot->retired.store(true, std::memory_order_seq_cst);
		if (heldByAnyRunner(snapshot)) retired.push_back(snapshot);
		else freed.push_back(snapshot);
	}
	// Moves the retired snapshots no call holds any longer to `freed`. Under `changing`.
	void sweep(zy::stl::vector<Snapshot*>& freed) {
		std::erase_if(retired, [&](Snapshot* snapshot) {
			if (heldByAnyRunner(snapshot)) return false;
			freed.push_back(snapshot);
			return true;
		});
	}
};

namespace {
	// A change to the registry: no call looks a name up while it lasts. (A template only because
	// the registry's type is private to zy::Hooks.)
	template <typename Registry>
	class Change {
	public:
		explicit Change(Registry& registry) : m_registry(registry), m_lock(registry.changing) {
			Runner* own = changingRunner();
			if (!registry.home && own) {
				registry.home = own;
				if (!own->homeOf) own->homeOf = registry.serial;
			}
			const Runner* home = registry.home;
			registry.writing.store(true, std::memory_order_seq_cst);
			// The home thread's look-ups raised their flag without a fence.
			if (home != own) heavyFence();
			for (Runner* runner = runners.load(std::memory_order_acquire); runner; runner = runner->next) {
				if (runner == own) continue;
				for (int spins = 0; runner->reading.load(std::memory_order_seq_cst);) waitBriefly(spins);
			}
			registry.sweep(m_freed);
		}
		~Change() {
			m_registry.writing.store(false, std::memory_order_release);
			m_lock.unlock();
			for (Snapshot* snapshot : m_freed) delete snapshot;
		}
		Change(const Change&) = delete;
		Change& operator=(const Change&) = delete;
		void retire(Snapshot* snapshot) { m_registry.retire(snapshot, m_freed); }

	private:
		Registry& m_registry;
		std::unique_lock<std::mutex> m_lock;
		zy::stl::vector<Snapshot*> m_freed;
	};

	// The snapshot of a call, held in the runner for as long as the call runs. Calls nested too
	// deep for a runner run on a copy of the list instead.
	template <typename Registry>
	class HeldList {
	public:
		explicit HeldList(Runner& runner) : m_runner(runner) {}
		~HeldList() {
			if (!m_snapshot) return;
			if (!m_frame) [[unlikely]] {
				m_runner.copies.store(m_runner.copies.load(std::memory_order_relaxed) - 1, std::memory_order_release);
				delete m_snapshot;
				return;
			}
			// Read before letting go: once no runner holds it, a change may free it at once.
			const bool retired = m_snapshot->retired.load(std::memory_order_seq_cst);
			m_frame->list.store(nullptr, std::memory_order_release);
			--m_runner.calls;
			if (retired) [[unlikely]] sweep(*m_registry);
		}
		HeldList(const HeldList&) = delete;
		HeldList& operator=(const HeldList&) = delete;

		// Looks the name up; false when it has no entry.
		bool take(Registry& registry, const std::string& name) {
			m_registry = &registry;
			const Held held = find(m_runner, registry, name);
			m_snapshot = held.snapshot;
			m_frame = held.frame;
			return held.snapshot != nullptr;
		}
		const zy::stl::vector<handler_t>& handlers() const { return m_snapshot->handlers; }
		// Where the call announces the handler it runs; null for a call nested deeper than frames go.
		Frame* frame() const { return m_frame; }
		// After `take` found nothing: whether the name has handlers, but the call is nested as deep
		// as calls may go.
		bool refused() const { return m_frame == &refusedMark; }

	private:
		// The list a call runs and the frame that holds it: no list when the name has no entry,
		// no frame for a call nested too deep. Returned by value, and the helpers that find it
		// are given no pointer to the list holder, so that the holder of a call lives in
		// registers rather than on the stack.
		struct Held {
			const Snapshot* snapshot = nullptr;
			Frame* frame = nullptr;
		};

		static Held find(Runner& runner, Registry& registry, const std::string& name) {
			// A call made while this thread looks a name up (a log line of a failed allocation
			// that calls a hook) is already covered.
			if (runner.reading.load(std::memory_order_relaxed)) [[unlikely]] return look(runner, registry, name);
			if (runner.homeOf == registry.serial) [[likely]] {
				runner.reading.store(true, std::memory_order_relaxed);
				lightFence();
			} else {
				runner.reading.store(true, std::memory_order_seq_cst);
			}
			if (registry.writing.load(std::memory_order_seq_cst)) [[unlikely]] return lookDuringChange(runner, registry, name);
			const Held held = look(runner, registry, name);
			runner.reading.store(false, std::memory_order_release);
			return held;
		}
		static Held look(Runner& runner, Registry& registry, const std::string& name) {
			auto it = registry.entries.find(name);
			if (it == registry.entries.end()) return {};
			Snapshot* snapshot = it->second.acquire();
			const std::uint32_t index = runner.calls;
			if (index >= Runner::depth) [[unlikely]] return deep(runner, *snapshot);
			// Seen by a change through `reading` (or the change lock), which is let go after these.
			if (index >= runner.reach.load(std::memory_order_relaxed)) runner.reach.store(index + 1, std::memory_order_release);
			Frame* frame = &runner.frames[index];
			frame->list.store(snapshot, std::memory_order_release);
			runner.calls = index + 1;
			return {snapshot, frame};
		}
		[[gnu::noinline]] static Held lookDuringChange(Runner& runner, Registry& registry, const std::string& name) {
			runner.reading.store(false, std::memory_order_release);
			// Waits for the change; the look-up then runs beside other calls only.
			std::lock_guard lock(registry.changing);
			return look(runner, registry, name);
		}
		// Nested too deep for the runner's frames: the call runs on a copy of its own, unless it
		// would nest deeper than calls may go, when it runs nothing.
		[[gnu::noinline]] static Held deep(Runner& runner, const Snapshot& snapshot) {
			static_assert(zy::Hooks::maxDepth > Runner::depth, "the calls beyond the frames are counted by `copies`");
			if (Runner::depth + runner.copies.load(std::memory_order_relaxed) >= zy::Hooks::maxDepth) return {nullptr, &refusedMark};
			auto* copied = new Snapshot;
			copied->handlers = snapshot.handlers;
			runner.copies.store(runner.copies.load(std::memory_order_relaxed) + 1, std::memory_order_release);
			return {copied, nullptr};
		}
		// The last call to hold a retired snapshot frees it.
		[[gnu::noinline]] static void sweep(Registry& registry) {
			zy::stl::vector<Snapshot*> freed;
			{
				std::lock_guard lock(registry.changing);
				registry.sweep(freed);
			}
			for (Snapshot* snapshot : freed) delete snapshot;
		}

		// Stands for the frame of a refused call, which has none.
		static inline Frame refusedMark;

		Runner& m_runner;
		Registry* m_registry = nullptr;
		const Snapshot* m_snapshot = nullptr;
		Frame* m_frame = nullptr;
	};
}

zy::Hooks::~Hooks() {
	delete m_registry.exchange(nullptr);
}

zy::Hooks::Registry& zy::Hooks::registry() const {
	Registry* current = m_registry.load(std::memory_order_acquire);
	if (current) [[likely]] return *current;
	return createRegistry();
}

zy::Hooks::Registry& zy::Hooks::createRegistry() const {
	Registry* current = nullptr;
	auto* created = new Registry;
	if (m_registry.compare_exchange_strong(current, created, std::memory_order_acq_rel)) return *created;
	delete created;
	return *current;
}

namespace {
	// The handler a call on this thread has marked as the last reader of its own box, with the box.
	[[gnu::tls_model("initial-exec")]] thread_local const zy::PointeredUserdata* lastReaderBox = nullptr;

	// Marks the box for the handler about to run, until it returns.
	class LastRead {
	public:
		explicit LastRead(const zy::PointeredUserdata& payload) : m_outer(std::exchange(lastReaderBox, &payload)) {}
		~LastRead() { lastReaderBox = m_outer; }
		LastRead(const LastRead&) = delete;
		LastRead& operator=(const LastRead&) = delete;

	private:
		const zy::PointeredUserdata* m_outer;
	};

	// The position of the last handler that a call with a payload of `size` runs, when every
	// handler it runs is a wrapper: none of them hands the box to its function, so once the last
	// one has its copy, nothing reads the box. A handler of the list removed meanwhile only runs
	// fewer handlers, and handlers added meanwhile wait for the next call. Else none.
	[[gnu::noinline]] const handler_t* lastReaderOf(const handler_t* begin, const handler_t* end, std::uint64_t size) {
		const handler_t* last = nullptr;
		for (const handler_t* at = begin; at != end; ++at) {
			const Handler& handler = **at;
			if (handler.hook.type.size != size) continue;
			if (!handler.wrapper) return nullptr;
			last = at;
		}
		return last;
	}
}

namespace {
	[[gnu::noinline, gnu::cold]] void refuse(const std::string& name) {
		++refusalsHere;
		ZY_LOG_ERROR("Hook {} was not called: hook calls are nested {} deep on this thread, as deep as they may go", name, zy::Hooks::maxDepth);
	}
}

zy::Hooks::RefusalWatch::RefusalWatch() : m_refusals(refusalsHere), m_atLimit(depthHere() >= maxDepth) {}

bool zy::Hooks::RefusalWatch::refused() const { return m_atLimit && refusalsHere != m_refusals; }

bool zy::hooks_detail::lastReadOf(const zy::PointeredUserdata& payload) {
	if (lastReaderBox != &payload) return false;
	// Once: the handler's own calls of other hooks make boxes of their own.
	lastReaderBox = nullptr;
	return true;
}

std::uint64_t zy::Hooks::addHook(const std::string& name, const function_t& callback, const pod::Hook::Type& type) {
	return add(name, function_t(callback), type, false);
}

std::uint64_t zy::Hooks::addWrapper(const std::string& name, function_t&& callback, const pod::Hook::Type& type) {
	return add(name, std::move(callback), type, true);
}

std::uint64_t zy::Hooks::add(const std::string& name, function_t&& callback, const pod::Hook::Type& type, bool wrapper) {
	auto handler = std::allocate_shared<Handler>(zy::Allocator<Handler>{});
	handler->hook = pod::Hook{0, type, std::move(callback)};
	handler->wrapper = wrapper;
	Registry& r = registry();
	Change<Registry> change(r);
	// Issued during the change, so uid order is registration order.
	const std::uint64_t uid = ++uids;
	handler->hook.uid = uid;
	auto& entry = r.entries[name];
	entry.handlers.emplace(uid, std::move(handler));
	change.retire(entry.snapshot.exchange(nullptr, std::memory_order_acq_rel));
	return uid;
}

[[gnu::flatten]] zy::Hooks::return_t zy::Hooks::call(const std::string& name, const zy::PointeredUserdata& payload) {
	return run(name, payload, false);
}

[[gnu::flatten]] zy::Hooks::return_t zy::Hooks::callOwnBox(const std::string& name, const zy::PointeredUserdata& payload) {
	return run(name, payload, true);
}

[[gnu::always_inline]] inline zy::Hooks::return_t zy::Hooks::run(const std::string& name, const zy::PointeredUserdata& payload, bool ownBox) {
	return_t results;
	Runner& runner = ownRunner();
	HeldList<Registry> list(runner);
	// Not through registry(): an exported function is not inlined into the library's own calls.
	Registry* r = m_registry.load(std::memory_order_acquire);
	if (!list.take(r ? *r : createRegistry(), name)) {
		if (list.refused()) [[unlikely]] refuse(name);
		return results;
	}
	// The list is the snapshot's, which no change touches: its bounds hold through the handlers.
	const handler_t* const begin = list.handlers().data();
	const handler_t* const end = begin + list.handlers().size();
	results.reserve(static_cast<std::size_t>(end - begin));
	const std::uint64_t size = payload.size();
	const handler_t* const lastReader = ownBox ? lastReaderOf(begin, end, size) : nullptr;
	for (const handler_t* at = begin; at != end; ++at) {
		Handler& handler = **at;
		const pod::Hook& hook = handler.hook;
		if (hook.type.size != size) continue;
		Running running(handler, list.frame());
		if (!running) continue;
		const auto answer = [&] { return hook.callback(payload); };
		if (at == lastReader) [[unlikely]] {
			LastRead lastRead(payload);
			results.emplace_back_from(answer);
		} else {
			results.emplace_back_from(answer);
		}
	}
	return results;
}

void zy::Hooks::removeHook(const std::string& name, std::uint64_t uid) {
	handler_t removed;
	bool elsewhere = false;
	{
		Registry& r = registry();
		Change<Registry> change(r);
		auto it = r.entries.find(name);
		if (it == r.entries.end()) return;
		auto found = it->second.handlers.find(uid);
		if (found == it->second.handlers.end()) return;
		removed = std::move(found->second);
		removed->removed.store(true, std::memory_order_seq_cst);
		it->second.handlers.erase(found);
		change.retire(it->second.snapshot.exchange(nullptr, std::memory_order_acq_rel));
		// No entry outlives its last handler, so names carrying dead entities' uids do not pile up.
		if (it->second.handlers.empty()) r.entries.erase(it);
		elsewhere = heldElsewhere(removed.get());
	}
	// Outside the change: the calls being waited for may register or remove hooks themselves.
	if (elsewhere) heavyFence();
	drain(*removed, elsewhere);
}

void zy::Hooks::removeHooks() {
	decltype(Registry::entries) released;
	bool elsewhere = false;
	{
		Registry& r = registry();
		Change<Registry> change(r);
		released.swap(r.entries);
		for (auto& [name, entry] : released) {
			for (auto& [uid, handler] : entry.handlers) handler->removed.store(true, std::memory_order_seq_cst);
			change.retire(entry.snapshot.exchange(nullptr, std::memory_order_acq_rel));
		}
		elsewhere = heldElsewhere(nullptr);
	}
	if (elsewhere) heavyFence();
	for (auto& [name, entry] : released)
		for (auto& [uid, handler] : entry.handlers) drain(*handler, elsewhere);
}

bool zy::Hooks::exists(const std::string& name) const {
	Registry& r = registry();
	std::lock_guard lock(r.changing);
	return r.entries.count(name) > 0;
}

std::size_t zy::Hooks::size() const {
	Registry& r = registry();
	std::lock_guard lock(r.changing);
	return r.entries.size();
}
