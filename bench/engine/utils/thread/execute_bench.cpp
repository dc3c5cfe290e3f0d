// Latency of one task batch handed to the worker threads and waited for, beside the same
// batch run inline on the caller, for 1, 16 and 256 trivial tasks.
#include <benchmark/benchmark.h>

#include <atomic>

#include <zy/utils/thread/thread.h>

namespace {
	// Workers unpaced (a pass period would add its sleep to every wait), made once for the run
	// and stopped when the program ends.
	struct Workers {
		Workers() {
			zy::thread::workers = 3;
			zy::thread::limiter = 0;
			zy::thread::get(zy::thread::mainThreadName);
		}
		~Workers() { zy::thread::terminate(); }
	};
	void prepareWorkers() { static Workers workers; }

	void runBatch(benchmark::State& state, bool toWorkers) {
		prepareWorkers();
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
