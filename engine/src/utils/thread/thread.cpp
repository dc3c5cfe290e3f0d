#include <zy/utils/thread/thread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <pthread.h>
#include <sched.h>

#include <zy/utils/io/log.h>

zy::thread::container_t zy::thread::threads;
std::thread::id zy::thread::mainThreadId = std::this_thread::get_id();
std::string zy::thread::mainThreadName = "Main";
std::string zy::thread::workerThreadName = "Worker";
std::int32_t zy::thread::workers = 1;
float zy::thread::limiter = 1.0f / 120.0f;

namespace {
	// Guards zy::thread::threads, the creation counter and every record's thread handle.
	// Never held while a record's lock is taken, a system thread starts or joins, or work runs.
	std::mutex registryMutex;
	std::uint32_t creationCounter = 0;
	// Identifiers of system threads being joined: their last pass still runs as that record.
	zy::stl::vector<std::pair<const pod::Thread*, std::thread::id>> joining;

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

	pod::Thread& registerRecord(const std::string& name, bool lock) {
		auto* record = new pod::Thread;
		record->name = name;
		record->uid = creationCounter++;
		record->mutex = lock ? new pod::Thread::mutex_t : nullptr;
		record->limiter = zy::thread::limiter;
		// Spread over processors 1..N; a count below 1 (workers run inline) counts as 1.
		auto count = zy::thread::workers > 0 ? static_cast<std::uint32_t>(zy::thread::workers) : 1u;
		record->affinity = static_cast<std::int32_t>(record->uid % count + 1);
		record->timer.start();
		zy::thread::threads.push_back(record);
		return *record;
	}

	[[noreturn]] void invalidCall() {
		ZY_LOG_ERROR("Thread error: invalid call");
		std::abort();
	}

	// The round robin over workers, shared by every name prefix.
	struct WorkerPick {
		std::mutex mutex;
		bool counted = false;
		std::int32_t count = 0;
		std::int32_t position = 0;
	};
	WorkerPick& workerPick() {
		static WorkerPick pick;
		return pick;
	}
	// Read from zy::thread::workers on first use, then fixed for the process.
	std::int32_t workerCount() {
		auto& pick = workerPick();
		std::lock_guard<std::mutex> guard(pick.mutex);
		if (!pick.counted) {
			pick.count = zy::thread::workers;
			pick.position = 0;
			pick.counted = true;
		}
		return pick.count;
	}
	std::int32_t nextWorkerIndex() {
		auto& pick = workerPick();
		std::lock_guard<std::mutex> guard(pick.mutex);
		pick.position = pick.position + 1 < pick.count ? pick.position + 1 : 0;
		return pick.position;
	}

	// A processor that does not exist leaves the thread on the system's default.
	void bindToProcessor(std::int32_t affinity) {
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(static_cast<std::uint32_t>(affinity) % 32, &set);
		pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
	}

	// Sleeps out the rest of the pass period; the record's lock stays held.
	void pace(pod::Thread& thread) {
		auto elapsed = static_cast<long long>(thread.timer.elapsed().milliseconds());
		auto remaining = static_cast<long long>(thread.limiter * 1000.0f - static_cast<float>(elapsed));
		if (remaining > 0) std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
		thread.timer.reset();
	}

	void runInline(pod::Thread::queue_t& queue) {
		while (!queue.empty()) {
			if (queue.front()) queue.front()();
			queue.pop_front();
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
	std::thread system([&thread] { tick(thread); });
	std::lock_guard<std::mutex> registry(registryMutex);
	thread.thread = std::move(system);
}

void zy::thread::quit(pod::Thread& thread) {
	if (!thread.running) return;
	{
		std::lock_guard<pod::Thread::mutex_t> lock(*thread.mutex);
		thread.running = false;
		thread.queued.notify_all();
	}
	std::thread system;
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		system = std::move(thread.thread);
		joining.emplace_back(&thread, system.get_id());
	}
	// Joined outside the registry lock: the last pass may still look records up.
	if (system.joinable()) system.join();
	std::lock_guard<std::mutex> registry(registryMutex);
	std::erase_if(joining, [&](const auto& entry) { return entry.first == &thread; });
}

void zy::thread::queue(pod::Thread& thread, const function_t& function) {
	if (!thread.mutex) {
		thread.queue.push_back(function);
		thread.queued.notify_one();
		return;
	}
	std::lock_guard<pod::Thread::mutex_t> lock(*thread.mutex);
	thread.queue.push_back(function);
	thread.queued.notify_one();
}

void zy::thread::queue(const function_t& function) {
	if (workerCount() < 1) {
		if (function) function();
		return;
	}
	queue(fetchWorker(workerThreadName), function);
}

void zy::thread::queue(const zy::stl::vector<function_t>& functions) {
	for (const auto& function : functions) queue(function);
}

void zy::thread::add(pod::Thread& thread, const function_t& function) {
	if (!thread.mutex) {
		thread.functions.push_back(function);
		return;
	}
	std::lock_guard<pod::Thread::mutex_t> lock(*thread.mutex);
	thread.functions.push_back(function);
}

void zy::thread::process(pod::Thread& thread) {
	if (!has(thread.uid)) return;
	// Work queued meanwhile, also by the functions running here, runs in this same pass.
	// Deque appends leave the reference to the running front element valid.
	while (!thread.queue.empty()) {
		if (thread.queue.front()) thread.queue.front()();
		thread.queue.pop_front();
	}
	// By index on copies: a function may add to the list it runs from.
	for (std::size_t i = 0; i < thread.functions.size(); ++i) {
		auto function = thread.functions[i];
		if (function) function();
	}
	// Every waiter re-checks its own condition, so none is left asleep behind another.
	thread.finished.notify_all();
}

void zy::thread::tick(pod::Thread& thread) {
	bindToProcessor(thread.affinity);
	thread.timer.start();
	// At least one pass, so that work queued before a quit that came before the loop began
	// still runs, as it would for a thread that was already waiting.
	do {
		std::unique_lock<pod::Thread::mutex_t> lock(*thread.mutex);
		thread.queued.wait(lock, [&] { return !thread.functions.empty() || !thread.queue.empty() || !thread.running; });
		process(thread);
		if (thread.limiter > 0) pace(thread);
	} while (thread.running);
}

void zy::thread::wait(pod::Thread& thread) {
	if (!thread.mutex) return;
	std::unique_lock<pod::Thread::mutex_t> lock(*thread.mutex);
	thread.finished.wait(lock, [&] { return thread.queue.empty(); });
}

void zy::thread::wait(const container_t& threads) {
	for (auto* thread : threads) wait(*thread);
}

void zy::thread::wait(container_t& threads) {
	for (auto* thread : threads) wait(*thread);
	threads.clear();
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

zy::thread::container_t zy::thread::execute(pod::Thread::Tasks& tasks) {
	container_t chosen;
	if (tasks.queue.empty()) return chosen;
	// Without workers a worker batch runs here too, so the work is never lost.
	if (tasks.name == mainThreadName || workerCount() < 1) {
		runInline(tasks.queue);
		return chosen;
	}
	chosen.reserve(tasks.queue.size());
	while (!tasks.queue.empty()) {
		auto& worker = fetchWorker(tasks.name);
		queue(worker, tasks.queue.front());
		chosen.push_back(&worker);
		tasks.queue.pop_front();
	}
	if (tasks.waits) wait(chosen);
	return chosen;
}

pod::Thread& zy::thread::fetchWorker(const std::string& prefix) {
	auto count = workerCount();
	auto self = std::this_thread::get_id();
	for (std::int32_t attempt = 0; attempt < count; ++attempt) {
		auto& worker = get(prefix + " " + std::to_string(nextWorkerIndex()));
		// A worker that queued to itself from its own pass would block on its own loop.
		if (id(worker) != self) return worker;
	}
	ZY_LOG_ERROR("cannot find free worker");
	std::abort();
}

void zy::thread::destroy(pod::Thread& thread) {
	{
		// Compared by address: a record that is gone is never touched.
		std::lock_guard<std::mutex> registry(registryMutex);
		if (!isRegistered(thread)) return;
	}
	quit(thread);
	{
		std::lock_guard<std::mutex> registry(registryMutex);
		auto& all = zy::thread::threads;
		all.erase(std::find(all.begin(), all.end(), &thread));
	}
	// Queued work is discarded without running.
	delete thread.mutex;
	delete &thread;
}

void zy::thread::terminate() {
	for (;;) {
		pod::Thread* first;
		{
			std::lock_guard<std::mutex> registry(registryMutex);
			if (threads.empty()) return;
			first = threads.front();
		}
		destroy(*first);
	}
}

const std::string& zy::thread::name(const pod::Thread& thread) { return thread.name; }
std::uint32_t zy::thread::uid(const pod::Thread& thread) { return thread.uid; }
bool zy::thread::running(const pod::Thread& thread) { return thread.running; }

std::thread::id zy::thread::id(const pod::Thread& thread) {
	std::lock_guard<std::mutex> registry(registryMutex);
	return effectiveId(thread);
}

void zy::thread::detail::forgetWorkerCount() {
	auto& pick = workerPick();
	std::lock_guard<std::mutex> guard(pick.mutex);
	pick.counted = false;
}
