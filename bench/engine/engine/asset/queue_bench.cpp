// The asset job queue. Main-thread cost of one drain, which must depend on the number of
// jobs only, not on how large their loads are, beside a bare swap of a job list into tasks;
// and a batch of image loads on 1, 2 and 4 loader threads beside the same loads run serially.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <zy/engine/asset/asset.h>
#include <zy/engine/object/hooks.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/file.h>
#include <zy/utils/thread/thread.h>

namespace {
	// Files made once per run under the system's temporary folder.
	struct Files {
		std::string folder;
		std::string small, large;
		std::string smallDigest, largeDigest;
		std::vector<std::string> images;

		Files() {
			std::string pattern = (std::filesystem::temp_directory_path() / "zy-bench-XXXXXX").string();
			folder = ::mkdtemp(pattern.data()) ? pattern : ".";
			small = folder + "/small.bin";
			large = folder + "/large.bin";
			const std::string smallBytes(1024, 's'), largeBytes(4u << 20, 'l');
			zy::io::write(small, smallBytes.data(), smallBytes.size());
			zy::io::write(large, largeBytes.data(), largeBytes.size());
			smallDigest = zy::io::hash(small);
			largeDigest = zy::io::hash(large);

			// Noisy pixels, so that decoding costs what a real texture's does.
			constexpr unsigned side = 512;
			zy::Image::container_t pixels(side * side * 4);
			unsigned state = 1;
			for (auto& byte : pixels) byte = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
			for (int i = 0; i < 16; ++i) {
				zy::Image image;
				image.loadFromBuffer(pixels, {side, side}, 8, 4);
				images.push_back(folder + "/image" + std::to_string(i) + ".png");
				image.save(images.back());
			}
		}
		~Files() {
			std::error_code ec;
			std::filesystem::remove_all(folder, ec);
		}
	};

	Files& files() {
		static Files instance;
		return instance;
	}

	void useLoaders(int count) {
		zy::thread::loaders = count;
		zy::thread::detail::forgetWorkerCount();
	}

	// Waits for the loader threads and takes their results, as the next frame would.
	void settle() {
		// "Main" is this thread: waiting for it would wait for ever.
		for (auto* thread : zy::thread::threads)
			if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);
		zy::asset::processQueue();
	}

	// Counts the results that reach the callback, so that a run of failed loads is not taken for a fast one.
	struct Results {
		std::atomic<std::int64_t> loaded{0}, failed{0};

		explicit Results(const std::string& callback) {
			zy::hooks.addHook(callback, [this](zy::asset::Payload& payload) { ++(payload.failed ? failed : loaded); });
		}
		~Results() { zy::hooks.removeHooks(); }

		void report(benchmark::State& state, std::int64_t expected) {
			if (failed || loaded != expected) state.SkipWithError("some loads failed");
		}
	};

	// range(0): jobs queued; range(1): 0 for 1 KiB loads, 1 for 4 MiB loads (hashed on the loader).
	void drainQueue(benchmark::State& state) {
		useLoaders(2);
		const bool large = state.range(1) != 0;
		auto payload = zy::asset::resolveToPayload(large ? files().large : files().small);
		// Checked against its digest: the loader reads and hashes the whole file, stores nothing.
		payload.hash = large ? files().largeDigest : files().smallDigest;
		Results results("bench:Cached");
		const auto jobs = state.range(0);
		for (auto _ : state) {
			state.PauseTiming();
			for (std::int64_t i = 0; i < jobs; ++i) zy::asset::cache("bench:Cached", payload);
			state.ResumeTiming();
			zy::asset::processQueue();
			state.PauseTiming();
			settle();
			state.ResumeTiming();
		}
		results.report(state, state.iterations() * jobs);
		state.SetItemsProcessed(state.iterations() * jobs);
	}

	// The raw peer: one swap of a job list under a lock and one task per job, run nowhere.
	void drainQueueRaw(benchmark::State& state) {
		struct Job {
			std::string callback, kind, filename;
		};
		std::mutex mutex;
		std::vector<Job> jobs;
		const auto count = state.range(0);
		for (auto _ : state) {
			state.PauseTiming();
			for (std::int64_t i = 0; i < count; ++i) jobs.push_back({"bench:Cached", "cache", files().small});
			state.ResumeTiming();
			std::vector<Job> taken;
			{
				std::lock_guard lock(mutex);
				taken.swap(jobs);
			}
			std::deque<std::function<void()>> tasks;
			for (auto& job : taken) tasks.emplace_back([job = std::move(job)] { benchmark::DoNotOptimize(job.filename.size()); });
			benchmark::DoNotOptimize(tasks.size());
		}
		state.SetItemsProcessed(state.iterations() * count);
	}

	// The raw peer of the batches: the same loads one after the other on this thread.
	void loadImagesSerially(benchmark::State& state) {
		const auto& images = files().images;
		std::int64_t failed = 0;
		for (auto _ : state) {
			for (const auto& path : images) {
				auto payload = zy::asset::resolveToPayload(path);
				if (zy::asset::load(payload).empty()) ++failed;
			}
			state.PauseTiming();
			for (const auto& path : images) zy::asset::remove(path);
			state.ResumeTiming();
		}
		if (failed) state.SkipWithError("some loads failed");
		state.SetItemsProcessed(state.iterations() * images.size());
	}

	// range(0): loader threads.
	void loadImagesQueued(benchmark::State& state) {
		const auto& images = files().images;
		useLoaders(static_cast<int>(state.range(0)));
		Results results("bench:Loaded");
		for (auto _ : state) {
			for (const auto& path : images) zy::asset::load("bench:Loaded", zy::asset::resolveToPayload(path));
			zy::asset::processQueue();
			settle();
			state.PauseTiming();
			for (const auto& path : images) zy::asset::remove(path);
			state.ResumeTiming();
		}
		results.report(state, state.iterations() * images.size());
		state.SetItemsProcessed(state.iterations() * images.size());
	}
}

// Timed parts are short and the set-up long: a fixed number of rounds.
BENCHMARK(drainQueue)->Args({1, 0})->Args({1, 1})->Args({100, 0})->Args({100, 1})->Args({10000, 0})->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(drainQueueRaw)->Arg(1)->Arg(100)->Arg(10000)->Iterations(20)->Unit(benchmark::kMicrosecond);
// A whole batch per round; several rounds, since the machine may be shared.
BENCHMARK(loadImagesSerially)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loadImagesQueued)->Arg(1)->Arg(2)->Arg(4)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
