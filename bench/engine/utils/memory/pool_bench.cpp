// Pool allocate/free in steady state with 100, 1k and 10k live pieces, beside glibc malloc/free.
// Each iteration frees one live piece (a pseudo-random one) and allocates a new one. At the
// engine's default alignment of 64 a 48-byte piece leaves a hole the next request fits into
// (fits are strict), so the pool never overflows to the heap here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <zy/utils/memory/pool.h>

namespace {
	constexpr std::uint64_t pieceSize = 48;
	constexpr std::uint64_t alignment = 64;

	// Deterministic spread of the freed positions.
	std::size_t nextIndex(std::uint64_t& state, std::size_t live) {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return static_cast<std::size_t>((state >> 33) % live);
	}

	void poolAllocateFree(benchmark::State& state) {
		const auto live = static_cast<std::size_t>(state.range(0));
		// Room for every live piece at its alignment, plus slack.
		zy::MemoryPool pool(live * alignment + 4096);
		std::vector<void*> pieces(live);
		for (auto& p : pieces) p = zy::memoryPool::alloc(pool, pieceSize, alignment);
		std::uint64_t seed = 1;
		for (auto _ : state) {
			const std::size_t i = nextIndex(seed, live);
			zy::memoryPool::free(pool, pieces[i], pieceSize);
			pieces[i] = zy::memoryPool::alloc(pool, pieceSize, alignment);
			benchmark::DoNotOptimize(pieces[i]);
		}
		if (zy::memoryPool::allocations(pool).size() != live) state.SkipWithError("pieces spilled to the heap");
		for (void* p : pieces) zy::memoryPool::release(pool, p, pieceSize);
		state.SetItemsProcessed(state.iterations());
	}

	void mallocFree(benchmark::State& state) {
		const auto live = static_cast<std::size_t>(state.range(0));
		std::vector<void*> pieces(live);
		for (auto& p : pieces) p = std::malloc(pieceSize);
		std::uint64_t seed = 1;
		for (auto _ : state) {
			const std::size_t i = nextIndex(seed, live);
			std::free(pieces[i]);
			pieces[i] = std::malloc(pieceSize);
			benchmark::DoNotOptimize(pieces[i]);
		}
		for (void* p : pieces) std::free(p);
		state.SetItemsProcessed(state.iterations());
	}

	// What every pool request and release must do whatever the search costs: take and let go of
	// the pool's mutex and zero-fill the piece, once for the request and once for the release.
	void lockAndZeroFloor(benchmark::State& state) {
		std::mutex mutex;
		alignas(64) std::uint8_t piece[pieceSize];
		// A size the compiler knows, so the fill is a few inlined stores, as the pool does for small pieces.
		constexpr std::size_t size = pieceSize;
		for (auto _ : state) {
			{
				std::lock_guard lock(mutex);
				std::memset(piece, 0, size);
			}
			benchmark::ClobberMemory();
			{
				std::lock_guard lock(mutex);
				std::memset(piece, 0, size);
			}
			benchmark::DoNotOptimize(piece);
		}
		state.SetItemsProcessed(state.iterations());
	}
}

BENCHMARK(poolAllocateFree)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(mallocFree)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(lockAndZeroFloor);
