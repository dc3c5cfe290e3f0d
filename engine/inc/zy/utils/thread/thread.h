#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/time/timer.h>

// The engine's threading model.
//
// Threads. "Main" is the thread that loaded the library and drives the frames; it has no
// system thread and its queue runs once per frame inside ext::tick. "Worker N" threads run the
// scene's parallel tick tasks, which every frame waits for. "Loader N" threads run long jobs that
// no frame waits for (asset loads, downloads). Any other name is a thread of its own ("Render").
//
// Queues. Every record's queue and per-pass list are touched only under the record's lock, on
// every record, "Main" included. A pass takes the queued work out under the lock and runs it
// without the lock, so any thread may queue to any other at any time (also from inside a pass,
// also to each other) without waiting for a pass to end. A task that throws is caught where the
// thread runs it, logged, and the thread goes on.
//
// Entities across frames and threads. An entity is named by its uid, never by a raw pointer, as
// soon as the reference outlives the current call: whoever uses it later looks the uid up on the
// thread that uses it (zy::instantiator::find, or zy::instantiator::Hold off the main thread) and
// does nothing when it is gone. Addresses are reused: a pointer alone cannot tell a freed entity
// from a new one built at the same place.
//
// Hooks. Removing a handler waits for the calls of that handler already running on other threads,
// and no call starts it afterwards; an entity's destroy removes its handlers first, so a handler
// never runs on a freed entity, whichever thread calls it.
//
// Components. An entity's component store has its own lock: lookups share it, inserting and
// exchanging take it alone, so parallel ticks and loaders may look components up while the main
// thread adds some. The components themselves are guarded by their users.
//
// Memory. A pool block records its origin by address: releasing a block goes back to the pool
// whose block holds it (or the heap), whatever container the box travelled through.
namespace pod {
	// One named engine thread: its lock, its work and (except for "Main") its system thread.
	struct Thread {
		using function_t = std::function<void()>;
		using queue_t = zy::stl::deque<function_t>;
		using functions_t = zy::stl::vector<function_t>;
		// Reentrant, so that a caller may hold it around a pass of its own.
		using mutex_t = std::recursive_mutex;

		// A batch of functions for one target: "Main" runs them on the caller, any other
		// name is the prefix of the workers they are spread over.
		struct Tasks {
			std::string name;
			bool waits = false;
			queue_t queue;
		};

		std::uint32_t uid = 0;
		float limiter = 0;
		std::string name;
		std::atomic<bool> running{false};
		mutex_t* mutex = nullptr;
		std::condition_variable_any queued;
		std::condition_variable_any finished;
		std::thread thread;
		queue_t queue;
		functions_t functions;
		zy::Timer<long long> timer;
		// Which of the processors the process may use its system thread is bound to, counted
		// from 0; engine threads get 1 and up, the first being left to "Main".
		std::int32_t affinity = 0;
		// Passes running right now (their work taken out of `queue`); guarded by `mutex`.
		std::uint32_t active = 0;
	};
}

namespace zy::thread {
	using function_t = pod::Thread::function_t;
	using container_t = zy::stl::vector<pod::Thread*>;

	// A batch handed to threads and not waited for yet: its own tasks, apart from whatever else
	// those threads have queued.
	struct Batch {
		struct Counter;
		// The thread chosen for each task, in order.
		container_t threads;
		std::shared_ptr<Counter> counter;
	};

	// The registry, in registration order. Guarded by an internal lock: read it only
	// while no other thread creates or destroys engine threads.
	extern container_t threads;
	extern std::thread::id mainThreadId;
	extern std::string mainThreadName;
	extern std::string workerThreadName;
	// Prefix of the threads for long jobs that no frame waits for.
	extern std::string loaderThreadName;
	// Worker count, read once by the first worker pick; below 1 runs worker batches on the caller.
	extern std::int32_t workers;
	// Loader count, read once by the first loader pick; below 1 runs loader jobs on the caller.
	extern std::int32_t loaders;
	// Pass period in seconds for threads created from now on; 0 or less means no pacing.
	// Loaders are never paced.
	extern float limiter;

	// Registers a new record (without looking for one of that name) and starts its system
	// thread when asked; "Main" never gets one.
	pod::Thread& create(const std::string& name, bool start = true, bool lock = true);
	// First record of that name, created with a lock and started when there is none.
	pod::Thread& get(const std::string& name);
	// A record that must exist: a missing one is a programming error and stops the program.
	pod::Thread& get(std::uint32_t uid);
	pod::Thread& get(const std::thread::id& id);
	bool has(const std::string& name);
	bool has(std::uint32_t uid);
	bool has(const std::thread::id& id);
	// The calling thread's record; "Main" (with an error logged) when it is no engine thread.
	pod::Thread& currentThread();
	// Whether the calling thread is the one that loaded the library.
	bool isMain();

	void start(pod::Thread& thread);
	// Lets the system thread finish one last pass and joins it; start brings it back.
	void quit(pod::Thread& thread);

	void queue(pod::Thread& thread, const function_t& function);
	// To the next worker in round robin.
	void queue(const function_t& function);
	void queue(const zy::stl::vector<function_t>& functions);
	// To the next loader in round robin: for jobs that may take long and that no frame waits for.
	void queueLoader(const function_t& function);
	// Adds a function run on every pass.
	void add(pod::Thread& thread, const function_t& function);
	// One pass over the record's work on the calling thread: queued work runs first, including
	// work queued while the pass runs, then the per-pass functions. Takes the record's lock
	// itself, only to take the work out.
	void process(pod::Thread& thread);
	// The loop of a record's system thread.
	void tick(pod::Thread& thread);
	// Blocks until the record's queue has been drained and its pass is over.
	void wait(pod::Thread& thread);
	void wait(const container_t& threads);
	// Waits for each listed record, then empties the list.
	void wait(container_t& threads);
	// Blocks until every task of the batch has run; the batch is empty afterwards.
	void wait(Batch& batch);

	pod::Thread::Tasks schedule(bool toWorkers, bool waits);
	pod::Thread::Tasks schedule(const std::string& name, bool waits);
	pod::Thread::Tasks schedule(const char* name, bool waits);
	// Runs or hands out the batch and empties it; returns the worker of each task unless the
	// batch ran on the caller or was waited for (then only its own tasks are waited for).
	container_t execute(pod::Thread::Tasks& tasks);
	// Hands the batch out without waiting, whatever its flag: one hand-over per thread it uses.
	// A "Main" batch (or one without threads to go to) runs on the caller before this returns.
	Batch dispatch(pod::Thread::Tasks& tasks);
	// What a thread runs of a batch handed out in runs: the tasks from `first` up to (not
	// including) `last`, on the thread named.
	using runs_t = std::function<void(const std::string& thread, std::size_t first, std::size_t last)>;
	// Hands out `count` tasks known by their index (the scene's ticks, kept for many frames)
	// without waiting: each thread of the prefix it uses gets one hand-over and then takes runs of
	// neighbouring tasks, the next free run each time, so the hand-over is paid per thread and a
	// thread slowed by other work on its processor takes fewer runs. Whatever `run` reads must
	// stay unchanged until the batch returned is waited for. The result lists each thread used
	// once. With "Main" as the prefix, or no threads to go to, every task runs on the caller, in
	// order, before this returns.
	Batch dispatchRuns(const std::string& prefix, std::size_t count, runs_t run);
	// Logs what a task let escape, as the threads do for the tasks they run: the task ends, the
	// thread goes on.
	void taskFailed(const std::string& thread, std::exception_ptr failure);
	// The next thread of that prefix in round robin, never the calling thread; created and
	// started on first use. Loaders and workers each keep their own count and turn.
	pod::Thread& fetchWorker(const std::string& prefix = workerThreadName);
	pod::Thread& fetchLoader();

	// Stops, joins and frees a registered record, discarding work still queued.
	void destroy(pod::Thread& thread);
	// Destroys every record, first registered first; `stopping` holds while it runs.
	void terminate();
	// Whether the threads are being stopped (terminate runs, or a halt has begun). A long job
	// (an asset load) asks between its steps and ends early, dropping its result, so that a stop
	// never waits for the jobs still queued nor for the rest of one under way.
	bool stopping();
	// For a run that cannot go on: every system thread but the caller's is told to stop after its
	// current pass, and those whose loop ends within `patience` are joined. The records stay
	// registered, since other threads may still hold them. Returns how many threads were still
	// running when the patience ran out.
	std::size_t halt(std::chrono::milliseconds patience);
	// For the natural end, before terminate: every system thread but the caller's is told to stop
	// after the task in hand, and waited for at most `patience`. Returns how many still run then.
	// When none does, terminate joins and frees them all; otherwise the records stay registered
	// and are never freed, and nothing those threads may use may be freed either.
	std::size_t settle(std::chrono::milliseconds patience);

	const std::string& name(const pod::Thread& thread);
	std::uint32_t uid(const pod::Thread& thread);
	bool running(const pod::Thread& thread);
	std::thread::id id(const pod::Thread& thread);

	namespace detail {
		// Tests only: the next pick reads zy::thread::workers and loaders again and restarts the round robins.
		void forgetWorkerCount();
		// Blocks the calling thread until the process ends; halt neither waits for nor joins it.
		[[noreturn]] void park();
	}
}
