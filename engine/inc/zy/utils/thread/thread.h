#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <zy/utils/memory/allocator.h>
#include <zy/utils/time/timer.h>

namespace pod {
	// One named engine thread: its lock, its work and (except for "Main") its system thread.
	struct Thread {
		using function_t = std::function<void()>;
		using queue_t = zy::stl::deque<function_t>;
		using functions_t = zy::stl::vector<function_t>;
		// Reentrant, so that work running in a pass can queue more work to its own thread.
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
		std::int32_t affinity = 0;
	};
}

namespace zy::thread {
	using function_t = pod::Thread::function_t;
	using container_t = zy::stl::vector<pod::Thread*>;

	// The registry, in registration order. Guarded by an internal lock: read it only
	// while no other thread creates or destroys engine threads.
	extern container_t threads;
	extern std::thread::id mainThreadId;
	extern std::string mainThreadName;
	extern std::string workerThreadName;
	// Worker count, read once by the first worker pick; below 1 runs worker batches on the caller.
	extern std::int32_t workers;
	// Pass period in seconds for threads created from now on; 0 or less means no pacing.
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
	// Adds a function run on every pass.
	void add(pod::Thread& thread, const function_t& function);
	// One pass over the record's work on the calling thread, which holds the record's lock.
	void process(pod::Thread& thread);
	// The loop of a record's system thread.
	void tick(pod::Thread& thread);
	// Blocks until the record's queue has been drained.
	void wait(pod::Thread& thread);
	void wait(const container_t& threads);
	// Waits for each listed record, then empties the list.
	void wait(container_t& threads);

	pod::Thread::Tasks schedule(bool toWorkers, bool waits);
	pod::Thread::Tasks schedule(const std::string& name, bool waits);
	pod::Thread::Tasks schedule(const char* name, bool waits);
	// Runs or hands out the batch and empties it; returns the worker of each task unless the
	// batch ran on the caller or was waited for.
	container_t execute(pod::Thread::Tasks& tasks);
	// The next worker in round robin, never the calling thread; created and started on first use.
	pod::Thread& fetchWorker(const std::string& prefix = workerThreadName);

	// Stops, joins and frees a registered record, discarding work still queued.
	void destroy(pod::Thread& thread);
	// Destroys every record, first registered first.
	void terminate();

	const std::string& name(const pod::Thread& thread);
	std::uint32_t uid(const pod::Thread& thread);
	bool running(const pod::Thread& thread);
	std::thread::id id(const pod::Thread& thread);

	namespace detail {
		// Tests only: the next worker pick reads zy::thread::workers again and restarts the round robin.
		void forgetWorkerCount();
	}
}
