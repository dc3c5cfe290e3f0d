#include <zy/utils/thread/thread.h>
#include <zy/utils/thread/signal_stack.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <zy/utils/io/log.h>

zy::thread::container_t zy::thread::threads;
std::thread::id zy::thread::mainThreadId = std::this_thread::get_id();
std::string zy::thread::mainThreadName = "Main";
std::string zy::thread::workerThreadName = "Worker";
std::string zy::thread::loaderThreadName = "Loader";
std::int32_t zy::thread::workers = 1;
std::int32_t zy::thread::loaders = 2;
float zy::thread::limiter = 1.0f / 120.0f;

struct zy::thread::Batch::Counter {
	std::atomic<std::size_t> remaining{0};
	std::mutex mutex;
	std::condition_variable done;

	void finish(std::size_t count) {
		if (remaining.fetch_sub(count, std::memory_order_acq_rel) != count) return;
		// Under the lock, so a waiter between its check and its sleep cannot miss the signal.
		std::lock_guard<std::mutex> lock(mutex);
		done.notify_all();
	}
};

namespace {
	// A hand-over between threads costs a sleep and a wake-up when the other side is not
	// already looking: both sides first look again for a short while, which is all a short
	// task takes, before they sleep.
	constexpr int handOverSpins = 4096;
	// Tasks a thread gets at once from a batch: small enough that it starts early on a large one.
	constexpr std::size_t dispatchChunk = 512;

	inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#else
		std::this_thread::yield();
#endif
	}

	// Guards zy::thread::threads, the creation counter and every record's thread handle.
	// Never held while a record's lock is taken, a system thread starts or joins, or work runs.
	std::mutex registryMutex;
	std::uint32_t creationCounter = 0;
	// Set under registryMutex once a halt has begun: records are no longer freed, since the
	// thread that halts may still hold them.
	bool halting = false;
	// Identifiers of system threads being joined: their last pass still runs as that record.
	zy::stl::vector<std::pair<const pod::Thread*, std::thread::id>> joining;
	// The record whose loop runs on this system thread.
	thread_local const pod::Thread* ownRecord = nullptr;
	// Set while terminate runs, and for good once a halt has begun.
	std::atomic<bool> stopRequested{false};

	// Callers of the helpers below hold registryMutex.
	std::thread::id effectiveId(const pod::Thread& thread) {
		if (thread.name == zy::thread::mainThreadName) return zy::thread::mainThreadId;
		if (thread.thread.joinable()) return thread.thread.get_id();
		for (const auto& [record, id] : joining)
			if (record == &thread) return id;
		return {};
	}
	template <typename Match>
	pod::Thread* findFirst(Match match) {
		auto found = std::find_if(zy::thread::threads.begin(), zy::thread::threads.end(),
			[&](const pod::Thread* thread) { return match(*thread); });
		return found == zy::thread::threads.end() ? nullptr : *found;
	}
	pod::Thread* findByName(const std::string& name) {
		return findFirst([&](const pod::Thread& thread) { return thread.name == name; });
	}
	pod::Thread* findByUid(std::uint32_t uid) {
		return findFirst([&](const pod::Thread& thread) { return thread.uid == uid; });
	}
	pod::Thread* findById(const std::thread::id& id) {
		return findFirst([&](const pod::Thread& thread) { return effectiveId(thread) == id; });
	}
	bool isRegistered(const pod::Thread& record) {
		return std::find(zy::thread::threads.begin(), zy::thread::threads.end(), &record) != zy::thread::threads.end();
	}

	bool isLoaderName(const std::string& name) {
		const auto& prefix = zy::thread::loaderThreadName;
		return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == ' ';
	}

	// The processors this process may run on, in ascending order; read once. Never destroyed: a
	// thread that starts while the process ends still reads it.
	const zy::stl::vector<int>& allowedProcessors() {
		static const auto* const allowed = [] {
			auto* list = new zy::stl::vector<int>;
			cpu_set_t set;
			CPU_ZERO(&set);
			if (sched_getaffinity(0, sizeof(set), &set) == 0)
				for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
					if (CPU_ISSET(cpu, &set)) list->push_back(cpu);
			return list;
		}();
		return *allowed;
	}

	pod::Thread& registerRecord(const std::string& name, bool lock) {
		auto* record = new pod::Thread;
		record->name = name;
		record->uid = creationCounter++;
		record->mutex = lock ? new pod::Thread::mutex_t : nullptr;
		// A loader's job is long and nobody waits on its passes: pacing would only delay the next one.
		record->limiter = isLoaderName(name) ? 0.0f : zy::thread::limiter;
		// Spread by uid over the process's processors after its first, which is left to the main
		// thread: threads made one after the other get a processor each while there are enough.
		// Counting workers instead would put every loader and named thread on one processor
		// whenever there is a single worker.
		const auto processors = static_cast<std::uint32_t>(allowedProcessors().size());
		const std::uint32_t spread = processors > 1 ? processors - 1 : 1u;
		record->affinity = static_cast<std::int32_t>(record->uid % spread + 1);
		record->timer.start();
		zy::thread::threads.push_back(record);
		return *record;
	}

	[[noreturn]] void invalidCall() {
		ZY_LOG_ERROR("Thread error: invalid call");
		std::abort();
	}

	// A record's lock when it has one; a record without one is used without locking.
	class RecordLock {
	public:
		explicit RecordLock(pod::Thread& thread) : m_mutex(thread.mutex) { lock(); }
		~RecordLock() { unlock(); }
		RecordLock(const RecordLock&) = delete;
		RecordLock& operator=(const RecordLock&) = delete;
		void lock() {
			if (m_mutex && !m_held) m_mutex->lock();
			m_held = true;
		}
		void unlock() {
			if (m_mutex && m_held) m_mutex->unlock();
			m_held = false;
		}
	private:
		pod::Thread::mutex_t* m_mutex;
		bool m_held = false;
	};

	// Runs one task where a thread takes it up: an exception ends the task, not the thread.
	void runGuarded(const std::string& thread, const zy::thread::function_t& function) {
		if (!function) return;
		try {
			function();
		} catch (...) {
			zy::thread::taskFailed(thread, std::current_exception());
		}
	}

	// The round robin of one name prefix: its count, read on its first pick, and its position;
	// with the records picked so far by index, so a pick looks no name up once each was made.
	struct Turn {
		bool counted = false;
		std::int32_t count = 0;
		std::int32_t position = 0;
		zy::stl::vector<pod::Thread*> records;
	};
	struct Turns {
		std::mutex mutex;
		std::map<std::string, Turn, std::less<>> byPrefix;
	};
	// Never destroyed: a worker may pick another while the process ends around it.
	Turns& turns() {
		static auto* instance = new Turns;
		return *instance;
	}

	// System threads whose loop has not ended yet (a record may be started again after a quit, so
	// a count), and those parked for the end of the process: what halt waits for with a bound,
	// which a join cannot do. Never destroyed, like the threads it counts.
	struct Loops {
		std::mutex mutex;
		std::condition_variable ended;
		std::unordered_map<const pod::Thread*, int> running;
		std::unordered_set<const pod::Thread*> parked;
	};
	Loops& loops() {
		static auto* instance = new Loops;
		return *instance;
	}
	void loopBegins(const pod::Thread& thread) {
		auto& all = loops();
		std::lock_guard<std::mutex> lock(all.mutex);
		++all.running[&thread];
	}
	void loopEnds(const pod::Thread& thread) {
		auto& all = loops();
		std::lock_guard<std::mutex> lock(all.mutex);
		if (--all.running[&thread] <= 0) all.running.erase(&thread);
		all.ended.notify_all();
	}

	std::int32_t configuredCount(const std::string& prefix) {
		return prefix == zy::thread::loaderThreadName ? zy::thread::loaders : zy::thread::workers;
	}

	// The caller holds the turns' lock.
	Turn& turnOf(Turns& all, const std::string& prefix) {
		auto found = all.byPrefix.find(prefix);
		if (found == all.byPrefix.end()) found = all.byPrefix.emplace(prefix, Turn{}).first;
		auto& turn = found->second;
		if (!turn.counted) {
			turn.count = configuredCount(prefix);
			turn.position = 0;
			turn.records.assign(static_cast<std::size_t>(std::max(turn.count, 0)), nullptr);
			turn.counted = true;
		}
		return turn;
	}

	// How many threads the prefix spreads work over; fixed by its first pick.
	std::int32_t countOf(const std::string& prefix) {
		auto& all = turns();
		std::lock_guard<std::mutex> guard(all.mutex);
		return turnOf(all, prefix).count;
	}

	// A destroyed record is looked up by name again on its next pick.
	void forgetPicked(const pod::Thread& thread) {
		auto& all = turns();
		std::lock_guard<std::mutex> guard(all.mutex);
		for (auto& [prefix, turn] : all.byPrefix)
			for (auto& record : turn.records)
				if (record == &thread) record = nullptr;
	}

	// The index of the calling system thread among the prefix's threads, or -1.
	std::int32_t ownIndex(const std::string& prefix, std::int32_t count) {
		if (!ownRecord) return -1;
		const std::string& name = ownRecord->name;
		if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] != ' ') return -1;
		for (std::int32_t i = 0; i < count; ++i)
			if (name.compare(prefix.size() + 1, std::string::npos, std::to_string(i)) == 0) return i;
		return -1;
	}

	[[noreturn]] void noFreeWorker() {
		ZY_LOG_ERROR("cannot find free worker");
		std::abort();
	}

	// The next `tasks` picks of the prefix's round robin, never the calling thread: the same
	// threads, in the same order, as that many single picks, with each thread looked up once.
	zy::thread::container_t pickThreads(const std::string& prefix, std::size_t tasks) {
		zy::thread::container_t picked;
		picked.reserve(tasks);
		// Picks whose record was not made yet: (place in `picked`, index).
		zy::stl::vector<std::pair<std::size_t, std::int32_t>> missing;
		zy::stl::vector<std::int32_t> positions;
		positions.reserve(tasks);
		std::int32_t count = 0;
		{
			auto& all = turns();
			std::unique_lock<std::mutex> guard(all.mutex);
			auto& turn = turnOf(all, prefix);
			count = turn.count;
			const std::int32_t self = ownIndex(prefix, count);
			if (self >= 0 && turn.count == 1) {
				guard.unlock();
				noFreeWorker();
			}
			for (std::size_t i = 0; i < tasks; ++i) {
				do turn.position = turn.position + 1 < turn.count ? turn.position + 1 : 0;
				while (turn.position == self);
				pod::Thread* record = turn.records[static_cast<std::size_t>(turn.position)];
				if (!record) missing.emplace_back(i, turn.position);
				picked.push_back(record);
				positions.push_back(turn.position);
			}
		}
		{
			// A record taken out of the registry some other way than destroy is looked up by
			// name again, as a pick by name would: one registry lock for the whole batch.
			zy::stl::vector<std::int8_t> registered(static_cast<std::size_t>(count), -1);
			std::lock_guard<std::mutex> registry(registryMutex);
			for (std::size_t i = 0; i < picked.size(); ++i) {
				if (!picked[i]) continue;
				auto& known = registered[static_cast<std::size_t>(positions[i])];
				if (known < 0) known = isRegistered(*picked[i]) ? 1 : 0;
				if (known == 0) {
					picked[i] = nullptr;
					missing.emplace_back(i, positions[i]);
				}
			}
		}
		if (missing.empty()) return picked;
		// Looked up (made and started on first use) without the turns' lock, each index once.
		zy::stl::vector<pod::Thread*> made(static_cast<std::size_t>(count), nullptr);
		for (const auto& [place, index] : missing) {
			auto& record = made[static_cast<std::size_t>(index)];
			if (!record) record = &zy::thread::get(prefix + " " + std::to_string(index));
			picked[place] = record;
		}
		auto& all = turns();
		std::lock_guard<std::mutex> guard(all.mutex);
		auto& turn = turnOf(all, prefix);
		for (const auto& [place, index] : missing)
			if (static_cast<std::size_t>(index) < turn.records.size()) turn.records[static_cast<std::size_t>(index)] = picked[place];
		return picked;
	}

	// The affinity counts processors of the process's own set, so a thread is never bound to a
	// processor the process was not given.
	void bindToProcessor(std::int32_t affinity) {
		const auto& allowed = allowedProcessors();
		if (allowed.size() < 2) return;
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(allowed[static_cast<std::size_t>(affinity) % allowed.size()], &set);
		pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
	}

	// Sleeps out the rest of the pass period without the record's lock. Queued work ends the
	// sleep at once: the period spaces out passes of per-pass functions, it never holds back work.
	void pace(pod::Thread& thread) {
		const auto elapsed = static_cast<long long>(thread.timer.elapsed().milliseconds());
		const auto remaining = static_cast<long long>(thread.limiter * 1000.0f - static_cast<float>(elapsed));
		if (remaining > 0) {
			std::unique_lock<pod::Thread::mutex_t> lock(*thread.mutex);
			thread.queued.wait_for(lock, std::chrono::milliseconds(remaining), [&] { return !thread.queue.empty() || !thread.running; });
		}
		thread.timer.reset();
	}

	// The name a task run on the calling thread is logged under.
	const std::string& callerName() {
		static const std::string outside = "outside the engine";
		if (ownRecord) return ownRecord->name;
		return zy::thread::isMain() ? zy::thread::mainThreadName : outside;
	}

	void runInline(const std::string& thread, pod::Thread::queue_t& queue) {
		while (!queue.empty()) {
			auto function = std::move(queue.front());
			queue.pop_front();
			runGuarded(thread, function);
		}
	}
}

pod::Thread& zy::thread::create(const std::string& name, bool start, bool lock) {
	pod::Thread* record;
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		record = &registerRecord(name, lock);
	}
	if (start && name != mainThreadName) zy::thread::start(*record);
	return *record;
}

pod::Thread& zy::thread::get(const std::string& name) {
	pod::Thread* record;
	bool created = false;
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		record = findByName(name);
		if (!record) {
			record = &registerRecord(name, true);
			created = true;
		}
	}
	if (created && name != mainThreadName) start(*record);
	return *record;
}

pod::Thread& zy::thread::get(std::uint32_t uid) {
	std::unique_lock<std::mutex> registry(registryMutex);
	if (auto* record = findByUid(uid)) return *record;
	registry.unlock();
	invalidCall();
}

pod::Thread& zy::thread::get(const std::thread::id& id) {
	std::unique_lock<std::mutex> registry(registryMutex);
	if (auto* record = findById(id)) return *record;
	registry.unlock();
	invalidCall();
}

bool zy::thread::has(const std::string& name) {
	std::lock_guard<std::mutex> registry(registryMutex);
	return findByName(name) != nullptr;
}

bool zy::thread::has(std::uint32_t uid) {
	std::lock_guard<std::mutex> registry(registryMutex);
	return findByUid(uid) != nullptr;
}

bool zy::thread::has(const std::thread::id& id) {
	std::lock_guard<std::mutex> registry(registryMutex);
	return findById(id) != nullptr;
}

pod::Thread& zy::thread::currentThread() {
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		if (auto* record = findById(std::this_thread::get_id())) return *record;
	}
	ZY_LOG_ERROR("Invalid thread call");
	return get(mainThreadId);
}

bool zy::thread::isMain() { return std::this_thread::get_id() == mainThreadId; }

void zy::thread::start(pod::Thread& thread) {
	if (thread.running || thread.name == mainThreadName) return;
	// A system thread always runs with a lock.
	if (!thread.mutex) thread.mutex = new pod::Thread::mutex_t;
	std::lock_guard<pod::Thread::mutex_t> lock(*thread.mutex);
	if (thread.running) return;
	// Set before the loop begins; the loop cannot take the lock until the handle is stored.
	thread.running = true;
	loopBegins(thread);
	std::thread system([&thread] {
		{
			// A fatal signal on this thread is reported even when the thread overflowed its stack.
			const zy::thread::SignalStack signalStack;
			ownRecord = &thread;
			tick(thread);
		}
		loopEnds(thread);
	});
	std::lock_guard<std::mutex> registry(registryMutex);
	thread.thread = std::move(system);
}

void zy::thread::quit(pod::Thread& thread) {
	if (thread.running) {
		std::lock_guard<pod::Thread::mutex_t> lock(*thread.mutex);
		thread.running = false;
		thread.queued.notify_all();
	}
	// Also after a halt that did not join this one: its system thread is joined now.
	std::thread system;
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		system = std::move(thread.thread);
		if (!system.joinable()) return;
		joining.emplace_back(&thread, system.get_id());
	}
	// Joined outside the registry lock: the last pass may still look records up.
	system.join();
	std::lock_guard<std::mutex> registry(registryMutex);
	std::erase_if(joining, [&](const auto& entry) { return entry.first == &thread; });
}

namespace {
	void pushTask(pod::Thread& thread, zy::thread::function_t&& function) {
		RecordLock lock(thread);
		thread.queue.push_back(std::move(function));
		thread.queued.notify_one();
	}
}

void zy::thread::queue(pod::Thread& thread, const function_t& function) { pushTask(thread, function_t(function)); }

void zy::thread::queue(const function_t& function) {
	if (countOf(workerThreadName) < 1) return runGuarded(callerName(), function);
	queue(fetchWorker(workerThreadName), function);
}

void zy::thread::queue(const zy::stl::vector<function_t>& functions) {
	for (const auto& function : functions) queue(function);
}

void zy::thread::queueLoader(const function_t& function) {
	if (countOf(loaderThreadName) < 1) return runGuarded(callerName(), function);
	queue(fetchLoader(), function);
}

void zy::thread::add(pod::Thread& thread, const function_t& function) {
	RecordLock lock(thread);
	thread.functions.push_back(function);
}

void zy::thread::process(pod::Thread& thread) {
	if (!has(thread.uid)) return;
	RecordLock lock(thread);
	++thread.active;
	// Taken out under the lock and run without it. Work queued meanwhile, also by the
	// functions running here, runs in this same pass.
	zy::stl::vector<function_t> work;
	while (!thread.queue.empty()) {
		work.assign(std::make_move_iterator(thread.queue.begin()), std::make_move_iterator(thread.queue.end()));
		thread.queue.clear();
		lock.unlock();
		for (const auto& function : work) runGuarded(thread.name, function);
		work.clear();
		lock.lock();
	}
	// By index on copies: a function may add to the list it runs from.
	for (std::size_t i = 0; i < thread.functions.size(); ++i) {
		auto function = thread.functions[i];
		lock.unlock();
		runGuarded(thread.name, function);
		lock.lock();
	}
	--thread.active;
	// Every waiter re-checks its own condition, so none is left asleep behind another.
	thread.finished.notify_all();
}

void zy::thread::tick(pod::Thread& thread) {
	bindToProcessor(thread.affinity);
	thread.timer.start();
	// At least one pass, so that work queued before a quit that came before the loop began
	// still runs, as it would for a thread that was already waiting.
	const auto ready = [&] { return !thread.functions.empty() || !thread.queue.empty() || !thread.running; };
	do {
		// Work that arrives right after a pass is taken up without a sleep in between.
		// The lock is tried now and then only, not to slow down whoever queues.
		for (int i = 0; i < handOverSpins; ++i) {
			if (i % 16 == 0 && thread.mutex->try_lock()) {
				const bool found = ready();
				thread.mutex->unlock();
				if (found) break;
			}
			spinPause();
		}
		{
			std::unique_lock<pod::Thread::mutex_t> lock(*thread.mutex);
			thread.queued.wait(lock, ready);
		}
		process(thread);
		if (thread.limiter > 0) pace(thread);
	} while (thread.running);
}

void zy::thread::wait(pod::Thread& thread) {
	if (!thread.mutex) return;
	std::unique_lock<pod::Thread::mutex_t> lock(*thread.mutex);
	thread.finished.wait(lock, [&] { return thread.queue.empty() && thread.active == 0; });
}

void zy::thread::wait(const container_t& threads) {
	for (auto* thread : threads) wait(*thread);
}

void zy::thread::wait(container_t& threads) {
	for (auto* thread : threads) wait(*thread);
	threads.clear();
}

void zy::thread::wait(Batch& batch) {
	if (auto counter = std::move(batch.counter)) {
		for (int i = 0; i < handOverSpins && counter->remaining.load(std::memory_order_acquire) != 0; ++i) spinPause();
		std::unique_lock<std::mutex> lock(counter->mutex);
		counter->done.wait(lock, [&] { return counter->remaining.load(std::memory_order_acquire) == 0; });
	}
	batch.threads.clear();
}

pod::Thread::Tasks zy::thread::schedule(bool toWorkers, bool waits) {
	return schedule(toWorkers ? workerThreadName : mainThreadName, waits);
}

pod::Thread::Tasks zy::thread::schedule(const std::string& name, bool waits) {
	pod::Thread::Tasks tasks;
	tasks.name = name;
	tasks.waits = waits;
	return tasks;
}

pod::Thread::Tasks zy::thread::schedule(const char* name, bool waits) { return schedule(std::string(name), waits); }

zy::thread::Batch zy::thread::dispatch(pod::Thread::Tasks& tasks) {
	Batch batch;
	if (tasks.queue.empty()) return batch;
	// Without threads to go to, a batch runs here too, so the work is never lost.
	if (tasks.name == mainThreadName || countOf(tasks.name) < 1) {
		runInline(callerName(), tasks.queue);
		return batch;
	}
	batch.threads = pickThreads(tasks.name, tasks.queue.size());
	batch.counter = std::make_shared<Batch::Counter>();
	batch.counter->remaining = tasks.queue.size();

	// Each thread's tasks go in chunks, in task order: one lock and one wake-up per chunk, not per
	// task, and a thread starts on its first chunk while the rest of a large batch is still being
	// dealt, instead of after all of it.
	zy::stl::vector<std::pair<pod::Thread*, zy::stl::vector<function_t>>> chunks;
	const auto send = [&](pod::Thread& thread, zy::stl::vector<function_t>&& functions) {
		// The record outlives the tasks it runs, so its name is not copied.
		pushTask(thread, [functions = std::move(functions), counter = batch.counter, name = &thread.name] {
			for (const auto& function : functions) runGuarded(*name, function);
			counter->finish(functions.size());
		});
	};
	for (std::size_t i = 0; i < batch.threads.size(); ++i) {
		pod::Thread* thread = batch.threads[i];
		auto found = std::find_if(chunks.begin(), chunks.end(), [&](const auto& chunk) { return chunk.first == thread; });
		if (found == chunks.end()) found = chunks.insert(chunks.end(), {thread, {}});
		auto& functions = found->second;
		if (functions.empty()) functions.reserve(std::min(dispatchChunk, batch.threads.size() - i));
		functions.push_back(std::move(tasks.queue[i]));
		if (functions.size() == dispatchChunk) send(*thread, std::exchange(functions, {}));
	}
	tasks.queue.clear();
	for (auto& [thread, functions] : chunks)
		if (!functions.empty()) send(*thread, std::move(functions));
	return batch;
}

namespace {
	// The shared cursor of a batch handed out in runs: the first task no thread has taken yet.
	struct Runs {
		std::size_t count;
		std::size_t length;
		zy::thread::runs_t run;
		std::atomic<std::size_t> next{0};
		Runs(std::size_t tasks, std::size_t runLength, zy::thread::runs_t function) : count(tasks), length(runLength), run(std::move(function)) {}
	};
	// Runs per thread a batch is cut into: enough that the threads still busy at the end wait
	// for a short run only, few enough that taking one costs nothing beside its tasks.
	constexpr std::size_t runsPerThread = 16;
}

void zy::thread::taskFailed(const std::string& thread, std::exception_ptr failure) {
	try {
		if (failure) std::rethrow_exception(failure);
	} catch (const std::exception& error) {
		ZY_LOG_ERROR("Task on thread {} failed: {}", thread, error.what());
	} catch (...) {
		ZY_LOG_ERROR("Task on thread {} failed with an unknown exception", thread);
	}
}

zy::thread::Batch zy::thread::dispatchRuns(const std::string& prefix, std::size_t count, runs_t run) {
	Batch batch;
	if (count == 0) return batch;
	const std::int32_t threads = prefix == mainThreadName ? 0 : countOf(prefix);
	if (threads < 1) {
		run(callerName(), 0, count);
		return batch;
	}
	const std::size_t length = std::max<std::size_t>(1, count / (static_cast<std::size_t>(threads) * runsPerThread));
	const std::size_t runs = (count + length - 1) / length;
	batch.threads = pickThreads(prefix, std::min(static_cast<std::size_t>(threads), runs));
	batch.counter = std::make_shared<Batch::Counter>();
	batch.counter->remaining = count;
	auto shared = std::make_shared<Runs>(count, length, std::move(run));
	for (pod::Thread* thread : batch.threads) {
		// The record outlives the tasks it runs, so its name is not copied.
		pushTask(*thread, [shared, counter = batch.counter, name = &thread->name] {
			for (;;) {
				const std::size_t first = shared->next.fetch_add(shared->length, std::memory_order_relaxed);
				if (first >= shared->count) return;
				const std::size_t last = std::min(first + shared->length, shared->count);
				// `run` guards its own tasks; what escapes it ends the run, never the count.
				try {
					shared->run(*name, first, last);
				} catch (...) {
					zy::thread::taskFailed(*name, std::current_exception());
				}
				counter->finish(last - first);
			}
		});
	}
	return batch;
}

zy::thread::container_t zy::thread::execute(pod::Thread::Tasks& tasks) {
	auto batch = dispatch(tasks);
	if (tasks.waits) wait(batch);
	return std::move(batch.threads);
}

pod::Thread& zy::thread::fetchWorker(const std::string& prefix) {
	if (countOf(prefix) < 1) noFreeWorker();
	return *pickThreads(prefix, 1).front();
}

pod::Thread& zy::thread::fetchLoader() { return fetchWorker(loaderThreadName); }

void zy::thread::destroy(pod::Thread& thread) {
	{
		// Compared by address: a record that is gone is never touched.
		std::lock_guard<std::mutex> registry(registryMutex);
		if (!isRegistered(thread)) return;
	}
	quit(thread);
	bool kept;
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		auto& all = zy::thread::threads;
		all.erase(std::find(all.begin(), all.end(), &thread));
		kept = halting;
	}
	forgetPicked(thread);
	if (kept) return;
	// Queued work is discarded without running.
	delete thread.mutex;
	delete &thread;
}

void zy::thread::terminate() {
	stopRequested = true;
	for (;;) {
		pod::Thread* first;
		{
			std::lock_guard<std::mutex> registry(registryMutex);
			if (threads.empty()) break;
			first = threads.front();
		}
		destroy(*first);
	}
	// Threads made from now on start a new run, unless a halt ends it.
	std::lock_guard<std::mutex> registry(registryMutex);
	stopRequested = halting;
}

bool zy::thread::stopping() { return stopRequested.load(std::memory_order_relaxed); }

namespace {
	// Tells the record's loop to end after its pass. The lock is taken, when it comes free in
	// time, so that a loop about to sleep cannot miss the news.
	void tellToStop(pod::Thread& thread, std::chrono::steady_clock::time_point deadline) {
		bool locked = thread.mutex->try_lock();
		while (!locked && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			locked = thread.mutex->try_lock();
		}
		thread.running = false;
		thread.queued.notify_all();
		if (locked) thread.mutex->unlock();
	}
}

namespace {
	struct Stopped {
		// The records told to stop whose loops ended in time, and how many did not.
		zy::thread::container_t ended;
		std::size_t left = 0;
	};

	// Every system thread but the caller's is told to end its loop after the pass in hand, and
	// waited for until the deadline. `keep`: records are no longer freed from now on, whatever
	// the wait gives. Otherwise they are kept only when some thread is left running: it may
	// still hold them.
	Stopped stopLoops(std::chrono::steady_clock::time_point deadline, bool keep) {
		auto& all = loops();
		zy::thread::container_t others;
		{
			std::lock_guard<std::mutex> registry(registryMutex);
			if (keep) halting = true;
			stopRequested = true;
			std::lock_guard<std::mutex> lock(all.mutex);
			for (auto* record : zy::thread::threads)
				if (record != ownRecord && record->thread.joinable() && !all.parked.contains(record)) others.push_back(record);
		}
		for (auto* record : others) tellToStop(*record, deadline);

		const auto stillRunning = [&] {
			return static_cast<std::size_t>(std::count_if(others.begin(), others.end(),
				[&](const pod::Thread* record) { return all.running.contains(record) && !all.parked.contains(record); }));
		};
		Stopped stopped;
		{
			std::unique_lock<std::mutex> lock(all.mutex);
			all.ended.wait_until(lock, deadline, [&] { return stillRunning() == 0; });
			stopped.left = stillRunning();
			for (auto* record : others)
				if (!all.running.contains(record)) stopped.ended.push_back(record);
		}
		if (stopped.left) {
			std::lock_guard<std::mutex> registry(registryMutex);
			halting = true;
		}
		return stopped;
	}
}

std::size_t zy::thread::settle(std::chrono::milliseconds patience) {
	return stopLoops(std::chrono::steady_clock::now() + patience, false).left;
}

std::size_t zy::thread::halt(std::chrono::milliseconds patience) {
	const auto [ended, left] = stopLoops(std::chrono::steady_clock::now() + patience, true);
	for (auto* record : ended) {
		std::thread system;
		{
			std::lock_guard<std::mutex> registry(registryMutex);
			system = std::move(record->thread);
		}
		if (system.joinable()) system.join();
	}
	return left;
}

void zy::thread::detail::park() {
	if (ownRecord) {
		auto& all = loops();
		std::lock_guard<std::mutex> lock(all.mutex);
		all.parked.insert(ownRecord);
		all.ended.notify_all();
	}
	for (;;) ::pause();
}

const std::string& zy::thread::name(const pod::Thread& thread) { return thread.name; }
std::uint32_t zy::thread::uid(const pod::Thread& thread) { return thread.uid; }
bool zy::thread::running(const pod::Thread& thread) { return thread.running; }

std::thread::id zy::thread::id(const pod::Thread& thread) {
	std::lock_guard<std::mutex> registry(registryMutex);
	return effectiveId(thread);
}

void zy::thread::detail::forgetWorkerCount() {
	auto& all = turns();
	std::lock_guard<std::mutex> guard(all.mutex);
	all.byPrefix.clear();
}
