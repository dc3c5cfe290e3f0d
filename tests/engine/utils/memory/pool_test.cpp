#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cstring>
#include <thread>
#include <vector>

#include <zy/utils/memory/pool.h>

#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/resident_memory.h"
#include "support/scoped_pool.h"

namespace {
	using Address = std::uintptr_t;
	Address at(const void* p) { return reinterpret_cast<Address>(p); }

	// A pool over a 64-aligned buffer of our own, so piece addresses are predictable.
	struct PlacedPool {
		alignas(64) std::uint8_t buffer[2048];
		pod::MemoryPool pool;
		explicit PlacedPool(std::uint64_t size) {
			pool.memory = buffer;
			pool.size = size;
		}
		std::uint64_t offset(const void* p) const { return at(p) - at(buffer); }
	};
}

TEST(MemoryPool, FifteenPiecesOf64FitIn1024Bytes) {
	PlacedPool placed(1024);
	std::vector<void*> pieces;
	for (int i = 0; i < 15; ++i) {
		auto piece = zy::memoryPool::allocate(placed.pool, 64, 64);
		ASSERT_EQ(piece.size, 64u);
		EXPECT_EQ(placed.offset(piece.pointer), 64u * i);
		pieces.push_back(piece.pointer);
	}
	test::LogCapture log;
	auto sixteenth = zy::memoryPool::allocate(placed.pool, 64, 64); // would end exactly at the block end
	EXPECT_EQ(sixteenth.size, 0u);
	EXPECT_FALSE(zy::memoryPool::contains(placed.pool, sixteenth.pointer));
	const auto messages = log.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0], fmt::format(R"(MemoryPool: {}: out of memory: a request of 64 bytes is served from the heap; )"
									   R"(Stats: {{"free":64,"objects":15,"pool":"{:#x}","size":1024,"used":960}})",
							   fmt::ptr(&placed.pool), at(placed.buffer)));
	for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("[ERROR]", 0), 0u);

	// The heap fallback is released by address, to the heap; the pool's pieces to the pool.
	test::LogCapture quiet;
	EXPECT_TRUE(zy::memoryPool::release(placed.pool, sixteenth.pointer, 64));
	for (void* p : pieces) EXPECT_TRUE(zy::memoryPool::release(placed.pool, p, 64));
	EXPECT_TRUE(quiet.lines().empty());
	EXPECT_TRUE(zy::memoryPool::allocations(placed.pool).empty());
}

// A pool too small for what runs fails many requests a frame: the first is said at once, the rest
// at most once every ten seconds of the engine clock with their count, whatever their number.
TEST(MemoryPool, AFullPoolSaysItsShortfallsOncePerIntervalWithTheirCount) {
	test::FakeClock clock;
	PlacedPool placed(128);
	void* kept = zy::memoryPool::alloc(placed.pool, 100, 0);
	std::vector<void*> spilled;
	const auto fail = [&](int times, std::uint64_t size) {
		for (int i = 0; i < times; ++i) spilled.push_back(zy::memoryPool::alloc(placed.pool, size, 0));
	};
	test::LogCapture log;
	fail(300, 64);
	clock.advance(9'999'999);
	fail(100, 64);
	EXPECT_EQ(log.messages().size(), 1u) << "one line for the first interval";
	clock.advance(1);
	fail(1, 32);
	fail(50, 64);
	const auto pool = fmt::format("{}", fmt::ptr(&placed.pool));
	const auto stats = fmt::format(R"({{"free":28,"objects":1,"pool":"{:#x}","size":128,"used":100}})", at(placed.buffer));
	EXPECT_EQ(log.messages(), (std::vector<std::string>{
		"MemoryPool: " + pool + ": out of memory: a request of 64 bytes is served from the heap; Stats: " + stats,
		"MemoryPool: " + pool + ": out of memory: 400 requests in the last 10 s were served from the heap, the last of 32 bytes; Stats: " + stats}));
	for (const auto& line : log.lines()) EXPECT_EQ(line.rfind("[ERROR]", 0), 0u);

	// Each pool keeps its own count: another full pool says its first at once.
	PlacedPool other(64);
	void* otherKept = zy::memoryPool::alloc(other.pool, 60, 0);
	spilled.push_back(zy::memoryPool::alloc(other.pool, 16, 0));
	EXPECT_EQ(log.messages().size(), 3u);

	test::LogCapture quiet;
	for (void* p : spilled) EXPECT_TRUE(zy::memoryPool::release(placed.pool, p));
	EXPECT_TRUE(zy::memoryPool::free(placed.pool, kept));
	EXPECT_TRUE(zy::memoryPool::free(other.pool, otherKept));
	EXPECT_TRUE(quiet.lines().empty());
}

TEST(MemoryPool, FirstFitIsStrict) {
	struct Step { std::int64_t freeIndex; std::uint64_t size; std::uint64_t expectedOffset; };
	struct Case { const char* name; std::uint64_t alignment; std::vector<Step> steps; };
	// Each step first frees the piece of that earlier step (-1: none), then asks for `size` bytes.
	const Case cases[] = {
		{"alignment 64: a 64-byte hole does not take 64 bytes, it takes 63", 64, {
			{-1, 64, 0}, {-1, 64, 64}, {-1, 64, 128}, {1, 64, 192}, {-1, 63, 64}}},
		{"alignment 0: pieces follow without gaps; a hole of n takes at most n-1", 0, {
			{-1, 10, 0}, {-1, 20, 10}, {-1, 5, 30}, {1, 20, 35}, {-1, 19, 10}}},
		{"alignment 0: an exact fit at the front does not fit either", 0, {
			{-1, 8, 0}, {-1, 8, 8}, {0, 8, 16}, {-1, 7, 0}}},
	};
	for (const auto& c : cases) {
		PlacedPool placed(1024);
		std::vector<void*> pieces;
		for (const auto& step : c.steps) {
			if (step.freeIndex >= 0) {
				EXPECT_TRUE(zy::memoryPool::free(placed.pool, pieces[step.freeIndex], 0)) << c.name;
			}
			auto piece = zy::memoryPool::allocate(placed.pool, step.size, c.alignment);
			EXPECT_EQ(piece.size, step.size) << c.name;
			EXPECT_EQ(placed.offset(piece.pointer), step.expectedOffset) << c.name;
			pieces.push_back(piece.pointer);
		}
	}
}

TEST(MemoryPool, AnyAlignmentRoundsTheAbsoluteAddressUp) {
	PlacedPool placed(1024);
	Address previousEnd = at(placed.buffer);
	for (std::uint64_t size : {1, 30, 2, 25, 24, 7}) {
		void* p = zy::memoryPool::alloc(placed.pool, size, 24);
		ASSERT_TRUE(zy::memoryPool::contains(placed.pool, p));
		EXPECT_EQ(at(p) % 24, 0u);
		EXPECT_GE(at(p), previousEnd);
		EXPECT_LT(at(p) - previousEnd, 24u) << "no wider gap than the alignment needs";
		previousEnd = at(p) + size;
	}
}

TEST(MemoryPool, FreeChecksPointerAndSize) {
	PlacedPool placed(1024);
	auto* piece = static_cast<std::uint8_t*>(zy::memoryPool::alloc(placed.pool, 64, 64));
	std::memset(piece, 0xAB, 64);
	{
		test::LogCapture log;
		EXPECT_FALSE(zy::memoryPool::free(placed.pool, piece, 32));
		EXPECT_EQ(log.messages(), std::vector<std::string>{fmt::format("cannot free, mismatched sized: {} (32 != 64)", fmt::ptr(piece))});
		EXPECT_TRUE(zy::memoryPool::exists(placed.pool, piece, 64));
	}
	EXPECT_TRUE(zy::memoryPool::free(placed.pool, piece, 0));
	EXPECT_EQ(piece[0], 0xAB) << "size 0 zero-fills nothing";
	{
		test::LogCapture log;
		EXPECT_FALSE(zy::memoryPool::free(placed.pool, piece, 0));
		EXPECT_EQ(log.messages(), std::vector<std::string>{fmt::format("cannot free, allocation not found: {}", fmt::ptr(piece))});
	}
	auto* again = static_cast<std::uint8_t*>(zy::memoryPool::alloc(placed.pool, 64, 64));
	EXPECT_EQ(again[0], 0) << "pieces are zero-filled when handed out";
	std::memset(again, 0xCD, 64);
	EXPECT_TRUE(zy::memoryPool::free(placed.pool, again, 64));
	EXPECT_EQ(again[63], 0) << "freeing with a size zero-fills it";

	test::LogCapture log;
	EXPECT_FALSE(zy::memoryPool::free(placed.pool, nullptr, 0));
	pod::MemoryPool noBlock;
	EXPECT_FALSE(zy::memoryPool::free(noBlock, piece, 0));
	EXPECT_TRUE(log.lines().empty()) << "null and block-less pools refuse silently";
}

TEST(MemoryPool, ZeroFillCoversExactlyThePiece) {
	// Sizes around where the fill changes form; the byte after the piece is never touched.
	for (const std::uint64_t size : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 65u, 200u}) {
		PlacedPool placed(1024);
		std::memset(placed.buffer, 0xEE, sizeof(placed.buffer));
		auto* piece = static_cast<std::uint8_t*>(zy::memoryPool::alloc(placed.pool, size, 8));
		ASSERT_EQ(piece, placed.buffer) << size;
		EXPECT_EQ(std::count(piece, piece + size, 0), static_cast<std::ptrdiff_t>(size)) << size << " bytes handed out";
		EXPECT_EQ(piece[size], 0xEE) << size << " bytes handed out";
		std::memset(piece, 0x11, size);
		ASSERT_TRUE(zy::memoryPool::free(placed.pool, piece, size));
		EXPECT_EQ(std::count(piece, piece + size, 0), static_cast<std::ptrdiff_t>(size)) << size << " bytes released";
		EXPECT_EQ(piece[size], 0xEE) << size << " bytes released";
	}
}

// A block's pages are committed as they are used, not when it is taken: a pool sized for the
// worst case, and a sub-pool carved out of it, cost nothing until pieces are written. A large
// piece is cleared by handing its whole pages back, and reads as zero when taken again while
// its neighbours keep their bytes.
TEST(MemoryPool, BlocksAreCommittedAsTheyAreUsed) {
	constexpr std::uint64_t size = std::uint64_t(512) << 20;
	[[maybe_unused]] const long before = test::residentKiB();
	test::ScopedPool global(zy::memoryPool::global, size);
	zy::MemoryPool sub(size / 2);
	ASSERT_TRUE(zy::memoryPool::contains(zy::memoryPool::global, sub.memory));
#if !defined(__SANITIZE_THREAD__)
	// (ThreadSanitizer's allocator marks every byte of a block it hands out in its own shadow.)
	EXPECT_LT(test::residentKiB() - before, 64 * 1024) << "KiB held after taking blocks of " << size + size / 2 << " bytes";
#endif

	auto* left = static_cast<std::uint8_t*>(zy::memoryPool::alloc(sub, 100, 64));
	std::memset(left, 0x11, 100);
	// Starts and ends inside a page.
	const std::uint64_t large = (std::uint64_t(4) << 20) + 100;
	auto* piece = static_cast<std::uint8_t*>(zy::memoryPool::alloc(sub, large, 8));
	auto* right = static_cast<std::uint8_t*>(zy::memoryPool::alloc(sub, 100, 8));
	std::memset(right, 0x22, 100);
	ASSERT_EQ(piece, left + 104);
	ASSERT_EQ(right, piece + large + 4);
	EXPECT_EQ(std::count(piece, piece + large, 0), static_cast<std::ptrdiff_t>(large));
	std::memset(piece, 0xFF, large);
	ASSERT_TRUE(zy::memoryPool::free(sub, piece, large));
	EXPECT_EQ(std::count(piece, piece + large, 0), static_cast<std::ptrdiff_t>(large)) << "released";
	std::memset(piece, 0xFF, large);
	ASSERT_EQ(zy::memoryPool::alloc(sub, large, 8), piece);
	EXPECT_EQ(std::count(piece, piece + large, 0), static_cast<std::ptrdiff_t>(large)) << "taken again";
	EXPECT_EQ(std::count(left, left + 100, 0x11), 100);
	EXPECT_EQ(std::count(right, right + 100, 0x22), 100);
	for (auto* taken : {left, piece, right}) EXPECT_TRUE(zy::memoryPool::free(sub, taken, 0));
}

TEST(MemoryPool, StatsQueriesAndLookups) {
	pod::MemoryPool noBlock;
	EXPECT_EQ(zy::memoryPool::stats(noBlock), R"({"free":0,"objects":0,"pool":"0","size":0,"used":0})");

	PlacedPool placed(1024);
	void* a = zy::memoryPool::alloc(placed.pool, 64, 64);
	void* b = zy::memoryPool::alloc(placed.pool, 100, 64);
	EXPECT_EQ(zy::memoryPool::stats(placed.pool),
		fmt::format(R"({{"free":860,"objects":2,"pool":"{:#x}","size":1024,"used":164}})", at(placed.buffer)));
	EXPECT_EQ(zy::memoryPool::allocated(placed.pool), 164u);
	EXPECT_EQ(zy::memoryPool::size(placed.pool), 1024u);
	EXPECT_EQ(zy::memoryPool::allocations(placed.pool).size(), 2u);

	struct Case { void* pointer; std::uint64_t size; bool exists; };
	const Case cases[] = {{a, 0, true}, {a, 64, true}, {a, 100, false}, {b, 100, true}, {placed.buffer + 1, 0, false}};
	for (const auto& c : cases) {
		EXPECT_EQ(zy::memoryPool::exists(placed.pool, c.pointer, c.size), c.exists);
		EXPECT_EQ(zy::memoryPool::fetch(placed.pool, c.pointer, c.size).pointer, c.exists ? c.pointer : nullptr);
	}
	// A record outside the block is found by fetch but never "exists".
	std::uint8_t outside[8];
	placed.pool.allocations.push_back({8, outside});
	EXPECT_EQ(zy::memoryPool::fetch(placed.pool, outside).pointer, outside);
	EXPECT_FALSE(zy::memoryPool::exists(placed.pool, outside));
}

TEST(MemoryPool, PoolWithoutBlockServesFromTheHeap) {
	zy::MemoryPool pool;
	zy::memoryPool::initialize(pool, 0);
	EXPECT_EQ(zy::memoryPool::size(pool), 0u);
	test::LogCapture log;
	auto piece = zy::memoryPool::allocate(pool, 32, 64);
	EXPECT_EQ(piece.size, 0u);
	ASSERT_NE(piece.pointer, nullptr);
	EXPECT_TRUE(zy::memoryPool::allocations(pool).empty());
	EXPECT_TRUE(zy::memoryPool::release(pool, piece.pointer, 32)); // back to the heap
	EXPECT_TRUE(log.lines().empty());
}

TEST(MemoryPool, TypedAllocCopiesTheValueIntoAnAlignedPiece) {
	zy::MemoryPool pool(1024);
	auto& value = zy::memoryPool::alloc(pool, std::uint64_t{0x1234});
	EXPECT_EQ(value, 0x1234u);
	EXPECT_EQ(at(&value) % zy::memoryPool::alignment, 0u);
	EXPECT_TRUE(zy::memoryPool::exists(pool, &value, sizeof value));
	EXPECT_TRUE(zy::memoryPool::free(pool, &value, sizeof value));
}

TEST(MemoryPool, SubPoolsLiveInsideTheGlobalBlock) {
	test::ScopedPool global(zy::memoryPool::global, 1 << 16);
	{
		zy::MemoryPool sub(4096);
		EXPECT_TRUE(zy::memoryPool::contains(zy::memoryPool::global, sub.memory));
		EXPECT_EQ(at(sub.memory) % zy::memoryPool::alignment, 0u);
		EXPECT_TRUE(zy::memoryPool::exists(zy::memoryPool::global, sub.memory, 4096));
		void* piece = zy::memoryPool::alloc(sub, 16, 64);
		EXPECT_TRUE(zy::memoryPool::contains(sub, piece));

		// A pool still holding pieces keeps its block: handing it back would leave them dangling.
		test::LogCapture log;
		zy::memoryPool::destroy(sub);
		zy::memoryPool::initialize(sub, 8192);
		EXPECT_EQ(log.lines().size(), 2u);
		EXPECT_EQ(zy::memoryPool::size(sub), 4096u);

		EXPECT_TRUE(zy::memoryPool::free(sub, piece, 16));
		zy::memoryPool::destroy(sub);
		EXPECT_EQ(zy::memoryPool::size(sub), 0u);
		EXPECT_EQ(zy::memoryPool::allocated(zy::memoryPool::global), 0u) << "the block went back to the global pool";
		zy::memoryPool::initialize(sub, 2048); // the destructor returns this one
	}
	EXPECT_EQ(zy::memoryPool::allocated(zy::memoryPool::global), 0u);
}

TEST(MemoryPool, ThreadsAllocateAndReleaseConcurrently) {
	// Small enough that some requests overflow to the heap and log, from several threads at once.
	zy::MemoryPool pool(40 * 1024);
	constexpr int threads = 4, rounds = 150;
	std::atomic<int> corrupted{0};
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t) {
		workers.emplace_back([&, t] {
			std::vector<std::pair<std::uint8_t*, std::uint64_t>> mine;
			for (int i = 0; i < rounds; ++i) {
				const std::uint64_t size = 16 + (i * 37 + t * 11) % 200;
				auto* p = static_cast<std::uint8_t*>(zy::memoryPool::alloc(pool, size, 16));
				std::memset(p, t + 1, size);
				mine.emplace_back(p, size);
				if (i % 3 == 2) {
					auto [q, n] = mine.front();
					mine.erase(mine.begin());
					for (std::uint64_t k = 0; k < n; ++k) if (q[k] != t + 1) { ++corrupted; break; }
					zy::memoryPool::release(pool, q, n);
				}
			}
			for (auto [q, n] : mine) {
				for (std::uint64_t k = 0; k < n; ++k) if (q[k] != t + 1) { ++corrupted; break; }
				zy::memoryPool::release(pool, q, n);
			}
		});
	}
	for (auto& w : workers) w.join();
	EXPECT_EQ(corrupted.load(), 0);
	EXPECT_EQ(zy::memoryPool::allocated(pool), 0u);
	EXPECT_TRUE(zy::memoryPool::allocations(pool).empty());
}

namespace {
	// The plain first fit: a walk over the address-ordered records, as the pool placed pieces
	// before it kept an index. Addresses only; 0 when nothing fits.
	struct PlainFirstFit {
		Address start, end;
		std::vector<std::pair<Address, std::uint64_t>> records;

		Address allocate(std::uint64_t size, std::uint64_t alignment) {
			auto alignUp = [&](Address x) { return alignment == 0 || x % alignment == 0 ? x : x + alignment - x % alignment; };
			Address candidate = alignUp(start);
			std::size_t at = 0;
			if (!records.empty() && !(candidate + size < records.front().first)) {
				for (std::size_t i = 0; i < records.size(); ++i) {
					candidate = alignUp(records[i].first + records[i].second);
					at = i + 1;
					if (i + 1 == records.size() || candidate + size < records[i + 1].first) break;
				}
			}
			if (!(candidate + size < end)) return 0;
			records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), {candidate, size});
			return candidate;
		}
		void free(Address pointer) {
			auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.first == pointer; });
			ASSERT_NE(it, records.end());
			records.erase(it);
		}
	};
}

TEST(MemoryPool, ReleaseThenRequestPlacesLikeThePlainWalk) {
	// Each case starts with `pieces` pieces of 48 bytes at alignment 64 (offsets 0, 64, 128, ...;
	// ids 0, 1, 2, ...) in a 1024-byte block. Each step releases the listed pieces in order, then
	// asks for `size` bytes at `alignment`: the result must sit where the plain walk puts it, at
	// `expected` (-1: the heap). New pieces take the next ids.
	struct Step { std::vector<int> frees; std::uint64_t size, alignment; std::int64_t expected; };
	struct Case { const char* name; int pieces; std::vector<Step> steps; };
	const Case cases[] = {
		{"the same shape goes back where it was", 4, {{{1}, 48, 64, 64}, {{}, 48, 64, 256}}},
		{"a smaller piece takes the start of the spot", 4, {{{1}, 32, 64, 64}, {{}, 8, 32, 96}}},
		{"a larger piece that still fits", 4, {{{1}, 60, 64, 64}, {{}, 48, 64, 256}}},
		{"a larger piece that does not fit goes on", 4, {{{1}, 100, 64, 256}, {{}, 48, 64, 64}}},
		{"a looser alignment starts earlier", 4, {{{1}, 48, 16, 48}, {{}, 8, 0, 96}}},
		{"another alignment, the same spot, a shape never asked for", 4, {{{2}, 48, 32, 128}, {{}, 48, 64, 256}}},
		{"a lower hole opens between release and request", 4, {{{0, 2}, 48, 64, 0}, {{}, 48, 64, 128}}},
		{"a lower hole of another shape stays out of the way", 4, {{{0}, 8, 0, 0}, {{2}, 48, 64, 128}}},
		{"the neighbour after is released too", 4, {{{1, 2}, 48, 64, 64}, {{}, 48, 64, 128}, {{}, 48, 64, 256}}},
		{"the neighbour before is released too", 4, {{{2, 1}, 48, 64, 64}, {{}, 48, 64, 128}, {{}, 48, 64, 256}}},
		{"the first piece", 4, {{{0}, 48, 64, 0}, {{}, 48, 0, 240}}},
		{"the last piece, before the end of the block", 16, {{{15}, 48, 64, 960}, {{}, 48, 64, -1}}},
		{"a full block: the request goes to the heap, the spot waits", 16, {{{5}, 64, 64, -1}, {{}, 48, 64, 320}, {{}, 48, 64, -1}}},
		{"released again and again", 4, {{{1}, 48, 64, 64}, {{4}, 48, 64, 64}, {{5, 0}, 48, 64, 0}, {{}, 48, 64, 64}}},
	};
	for (const auto& c : cases) {
		PlacedPool placed(1024);
		PlainFirstFit plain{at(placed.buffer), at(placed.buffer) + 1024, {}};
		std::vector<void*> ids;
		const auto request = [&](std::uint64_t size, std::uint64_t alignment) {
			const Address expected = plain.allocate(size, alignment);
			const auto piece = zy::memoryPool::allocate(placed.pool, size, alignment);
			EXPECT_EQ(zy::memoryPool::contains(placed.pool, piece.pointer) ? at(piece.pointer) : 0, expected) << c.name << ": " << size << " at " << alignment;
			if (expected) ids.push_back(piece.pointer);
			else zy::memoryPool::release(placed.pool, piece.pointer, size);
			return piece;
		};
		for (int i = 0; i < c.pieces; ++i) request(48, 64);
		for (const auto& step : c.steps) {
			for (int id : step.frees) {
				ASSERT_TRUE(zy::memoryPool::free(placed.pool, ids[id], 0)) << c.name << ": piece " << id;
				plain.free(at(ids[id]));
			}
			const auto piece = request(step.size, step.alignment);
			if (step.expected < 0) EXPECT_EQ(piece.size, 0u) << c.name;
			else EXPECT_EQ(placed.offset(piece.pointer), static_cast<std::uint64_t>(step.expected)) << c.name;
		}
		const auto& records = zy::memoryPool::allocations(placed.pool);
		ASSERT_EQ(records.size(), plain.records.size()) << c.name;
		for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(at(records[i].pointer), plain.records[i].first) << c.name;
	}
}

TEST(MemoryPool, AReleasedPieceIsGoneForEveryReaderAtOnce) {
	PlacedPool placed(1024);
	void* a = zy::memoryPool::alloc(placed.pool, 48, 64);
	void* b = zy::memoryPool::alloc(placed.pool, 48, 64);
	ASSERT_EQ(zy::memoryPool::allocations(placed.pool).size(), 2u);
	ASSERT_TRUE(zy::memoryPool::free(placed.pool, b, 48));

	EXPECT_FALSE(zy::memoryPool::exists(placed.pool, b));
	EXPECT_EQ(zy::memoryPool::fetch(placed.pool, b).pointer, nullptr);
	EXPECT_EQ(zy::memoryPool::allocated(placed.pool), 48u);
	EXPECT_EQ(zy::memoryPool::stats(placed.pool), fmt::format(R"({{"free":976,"objects":1,"pool":"{:#x}","size":1024,"used":48}})", at(placed.buffer)));
	ASSERT_EQ(zy::memoryPool::allocations(placed.pool).size(), 1u);
	EXPECT_EQ(zy::memoryPool::allocations(placed.pool)[0].pointer, a);

	// Back in its place: every reader sees it again.
	EXPECT_EQ(zy::memoryPool::alloc(placed.pool, 48, 64), b);
	EXPECT_TRUE(zy::memoryPool::exists(placed.pool, b, 48));
	EXPECT_EQ(zy::memoryPool::allocated(placed.pool), 96u);
	ASSERT_EQ(zy::memoryPool::allocations(placed.pool).size(), 2u);
	EXPECT_EQ(zy::memoryPool::allocations(placed.pool)[1].pointer, b);

	// Released twice: the second release finds nothing, and nothing else is lost.
	ASSERT_TRUE(zy::memoryPool::free(placed.pool, b, 48));
	{
		test::LogCapture log;
		EXPECT_FALSE(zy::memoryPool::free(placed.pool, b, 48));
		EXPECT_EQ(log.messages(), std::vector<std::string>{fmt::format("cannot free, allocation not found: {}", fmt::ptr(b))});
	}
	EXPECT_EQ(zy::memoryPool::allocated(placed.pool), 48u);
	EXPECT_EQ(zy::memoryPool::alloc(placed.pool, 48, 64), b);
	ASSERT_TRUE(zy::memoryPool::free(placed.pool, b, 48));

	// A pool whose last piece waits to be released holds none.
	ASSERT_TRUE(zy::memoryPool::free(placed.pool, a, 48));
	EXPECT_EQ(zy::memoryPool::allocated(placed.pool), 0u);
	EXPECT_TRUE(zy::memoryPool::allocations(placed.pool).empty());

	// So it may take a new block, and the waiting piece is forgotten with the old one.
	zy::MemoryPool pool(1024);
	void* piece = zy::memoryPool::alloc(pool, 48, 64);
	ASSERT_TRUE(zy::memoryPool::free(pool, piece, 48));
	test::LogCapture log;
	zy::memoryPool::initialize(pool, 4096);
	EXPECT_EQ(zy::memoryPool::size(pool), 4096u);
	piece = zy::memoryPool::alloc(pool, 48, 64);
	// The heap promises only 16-byte alignment: the piece starts at the block's first 64-byte boundary.
	EXPECT_EQ(at(piece), (at(pool.memory) + 63) & ~Address{63});
	EXPECT_TRUE(zy::memoryPool::free(pool, piece, 48));
	EXPECT_TRUE(log.lines().empty());
}

// Last of the suite: its thousands of spills each log three lines, and every later log capture
// would copy that history.
TEST(MemoryPool, IndexedFirstFitPlacesLikeThePlainWalk) {
	// Frees of random live pieces between requests, several alignments, empty pieces (which share
	// addresses); each block small enough that it fills up and requests go to the heap. Many
	// request shapes, then a few that keep coming back (the index remembers where each last fit)
	// in a block that is no round number of granules,
	// then a block large enough for coarser granules with larger pieces, then sizes that differ
	// by a byte.
	struct Case {
		const char* name;
		std::uint64_t blockSize;
		std::vector<std::uint64_t> sizes; // empty: any size below `maxSize`
		std::uint64_t maxSize;
		std::vector<std::uint64_t> alignments;
		int steps;
		unsigned freePercent = 48;
		// How often a release is followed at once by a request of the released size.
		unsigned reaskPercent = 0;
	};
	const Case cases[] = {
		{"many shapes", 64 * 1024, {}, 300, {0, 1, 8, 24, 64}, 100000},
		{"few shapes", 60000, {0, 24, 48, 200}, 0, {0, 64}, 40000},
		{"coarse granules", 72 * 1024 * 1024, {}, 300000, {0, 64, 4096}, 20000},
		// Sizes a byte or two apart, past where the index stops telling holes apart exactly: holes
		// a request just misses sit among those it fits.
		{"near sizes", 2 * 1024 * 1024, {1023, 1024, 1025, 65535, 65536, 65537, 70001, 70002, 70003, 140005, 140006}, 0, {0, 1, 64}, 40000},
		// A release mostly followed by the same size again, at this or another alignment: the
		// released piece waits in place for it.
		{"churn", 32 * 1024, {}, 100, {0, 8, 16, 64}, 60000, 75, 70},
	};
	for (const auto& c : cases) {
		std::vector<std::uint8_t> block(c.blockSize + 64);
		pod::MemoryPool pool;
		pool.memory = block.data() + (64 - at(block.data()) % 64) % 64;
		pool.size = c.blockSize;
		PlainFirstFit plain{at(pool.memory), at(pool.memory) + c.blockSize, {}};

		std::mt19937_64 random(20);
		std::vector<std::pair<Address, std::uint64_t>> live;
		std::size_t placedInPool = 0, spilled = 0;
		bool reask = false;
		std::uint64_t released = 0;
		test::LogCapture quiet; // the out-of-memory lines of the spills
		for (int step = 0; step < c.steps; ++step) {
			if (!reask && !live.empty() && random() % 100 < c.freePercent) {
				const std::size_t i = random() % live.size();
				ASSERT_TRUE(zy::memoryPool::free(pool, reinterpret_cast<void*>(live[i].first), 0)) << c.name << ", step " << step;
				plain.free(live[i].first);
				released = live[i].second;
				reask = random() % 100 < c.reaskPercent;
				live[i] = live.back();
				live.pop_back();
				continue;
			}
			const std::uint64_t size = reask ? released : c.sizes.empty() ? (random() % 16 == 0 ? 0 : random() % c.maxSize) : c.sizes[random() % c.sizes.size()];
			reask = false;
			const std::uint64_t alignment = c.alignments[random() % c.alignments.size()];
			const Address expected = plain.allocate(size, alignment);
			const auto piece = zy::memoryPool::allocate(pool, size, alignment);
			if (expected == 0) {
				ASSERT_FALSE(zy::memoryPool::contains(pool, piece.pointer)) << c.name << ", step " << step;
				zy::memoryPool::release(pool, piece.pointer, size);
				++spilled;
				continue;
			}
			ASSERT_EQ(at(piece.pointer), expected) << c.name << ", step " << step << ": " << size << " bytes at alignment " << alignment;
			live.emplace_back(expected, size);
			++placedInPool;
		}
		EXPECT_GT(spilled, 100u) << c.name << ": the block filled up along the way";
		const auto& records = zy::memoryPool::allocations(pool);
		ASSERT_EQ(records.size(), plain.records.size()) << c.name;
		for (std::size_t i = 0; i < records.size(); ++i) {
			EXPECT_EQ(at(records[i].pointer), plain.records[i].first) << c.name;
			EXPECT_EQ(records[i].size, plain.records[i].second) << c.name;
		}
		for (const auto& piece : live) zy::memoryPool::free(pool, reinterpret_cast<void*>(piece.first), 0);
		EXPECT_EQ(zy::memoryPool::allocated(pool), 0u) << c.name;
		EXPECT_GT(placedInPool, static_cast<std::size_t>(c.steps / 10)) << c.name;
	}
}
