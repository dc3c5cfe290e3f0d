// Latency of one task batch handed to the worker threads and waited for, beside the same
// batch run inline on the caller, for 1, 16 and 256 trivial tasks.
#include <benchmark/benchmark.h>

#include <atomic>

#include <zy/utils/thread/thread.h>

namespace {
	// Three unpaced workers (a pass period would add its sleep to every wait) for one benchmark,
	// stopped when it ends: the engine's thread registry may be gone by the time static objects
	// are destroyed at exit.
	class Workers {
	public:
		Workers() : savedWorkers(zy::thread::workers), savedLimiter(zy::thread::limiter) {
			zy::thread::terminate();
			zy::thread::workers = 3;
			zy::thread::limiter = 0;
			zy::thread::detail::forgetWorkerCount();
			zy::thread::get(zy::thread::mainThreadName);
			// Made and started before the timing: a batch's first picks would make them.
			for (int i = 0; i < zy::thread::workers; ++i) zy::thread::fetchWorker();
		}
		~Workers() {
			zy::thread::terminate();
			zy::thread::workers = savedWorkers;
			zy::thread::limiter = savedLimiter;
			zy::thread::detail::forgetWorkerCount();
		}
		Workers(const Workers&) = delete;
		Workers& operator=(const Workers&) = delete;

	private:
		std::int32_t savedWorkers;
		float savedLimiter;
	};

	void runBatch(benchmark::State& state, bool toWorkers) {
		const Workers workers;
		std::atomic<std::int64_t> ran{0};
		for (auto _ : state) {
			auto tasks = zy::thread::schedule(toWorkers, true);
			for (std::int64_t i = 0; i < state.range(0); ++i) tasks.queue.push_back([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
			benchmark::DoNotOptimize(zy::thread::execute(tasks));
		}
		if (ran.load() != state.iterations() * state.range(0)) state.SkipWithError("tasks lost");
		state.SetItemsProcessed(state.iterations() * state.range(0));
	}

	void BM_ExecuteOnWorkers(benchmark::State& state) { runBatch(state, true); }
	void BM_ExecuteInline(benchmark::State& state) { runBatch(state, false); }
}

BENCHMARK(BM_ExecuteOnWorkers)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();
BENCHMARK(BM_ExecuteInline)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();
