#include "pool_index.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zy::memoryPool::detail {
	namespace {
		using Index = pod::MemoryPoolIndex;
		using Node = Index::Node;
		using Bound = std::int32_t;

		constexpr std::uint32_t none = 0;
		constexpr std::uint32_t blockStart = 1;
		// A granule per 64 bytes of blocks up to 64 MiB; larger blocks get at most this many, so
		// the index stays within 8.5 MiB while a granule of a 256 MiB block still holds only a
		// few pieces: a release and a search walk the pieces of a granule one by one.
		constexpr std::uint32_t minimumGranuleShift = 6;
		constexpr std::uint64_t maximumGranules = 1u << 20;
		constexpr std::uint32_t fanShift = 4;
		constexpr std::uint32_t fan = 1u << fanShift;
		constexpr std::size_t noGranule = ~std::size_t{0};

		Address pieceEnd(const Node& node) { return node.address + node.size; }

		// Bounds are holes written in a scale that keeps their order: exact below 64 KiB, above
		// that the leading bit and the 12 bits after it. A large hole that shrinks by less than a
		// 4096th mostly keeps its bound, so cutting a piece off it (the usual request, at the end of
		// what is in use) changes no level above its granule. Holes a request just misses (a freed
		// piece's own size asked for again) stay apart from those it fits wherever that is common.
		// A bound only says where a hole may fit; the exact test on the pieces decides.
		//
		// Every entry is at least the largest below it (for a granule: the largest hole after its
		// pieces), and most are exactly that. One may stay too high after a hole leaves; a search
		// that follows it and finds nothing lowers it and goes on.
		constexpr std::uint32_t exactBelowShift = 16;
		constexpr std::uint32_t stepBits = 12;
		Bound boundOf(std::uint64_t hole) {
			if (hole < (std::uint64_t{1} << exactBelowShift)) return static_cast<Bound>(hole);
			const auto top = static_cast<std::uint32_t>(std::bit_width(hole) - 1); // >= exactBelowShift
			const auto step = static_cast<std::uint32_t>(hole >> (top - stepBits)) & ((1u << stepBits) - 1);
			return static_cast<Bound>((1u << exactBelowShift) + ((top - exactBelowShift) << stepBits) + step);
		}
		// A hole may hold `size` bytes only when its bound exceeds this: a hole longer than `size`
		// is at least size + 1 bytes, whose bound is at most the hole's.
		Bound keyOf(std::uint64_t size) {
			if (size == std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<Bound>::max();
			return boundOf(size + 1) - 1;
		}

		// Strict, like every fit: the piece must end before the hole does.
		bool fits(const Node& node, std::uint64_t size, std::uint64_t alignment) {
			if (node.hole <= size) return false;
			const Address end = pieceEnd(node);
			return endsBefore(alignUp(end, alignment), size, end + node.hole);
		}

		// The granule a piece starts in: a granule's pieces come before the next granule's in the list.
		std::size_t granuleOf(const pod::MemoryPool& pool, Address at) {
			return static_cast<std::size_t>((at - address(pool.memory)) >> pool.index.granuleShift);
		}

		Bound* levelOf(Index& index, std::uint32_t level) { return index.largest.data() + index.levelStart[level]; }

		// Bit k set when entry k of the block of `fan` at `values` exceeds `key`: compared without
		// a branch per entry, which a search would mispredict once per block it passes.
		std::uint32_t aboveMask(const Bound* values, Bound key) {
#if defined(__SSE2__)
			const __m128i k = _mm_set1_epi32(key);
			const auto* v = reinterpret_cast<const __m128i*>(values);
			const __m128i a = _mm_cmpgt_epi32(_mm_loadu_si128(v), k);
			const __m128i b = _mm_cmpgt_epi32(_mm_loadu_si128(v + 1), k);
			const __m128i c = _mm_cmpgt_epi32(_mm_loadu_si128(v + 2), k);
			const __m128i d = _mm_cmpgt_epi32(_mm_loadu_si128(v + 3), k);
			return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d))));
#else
			std::uint32_t mask = 0;
			for (std::uint32_t k = 0; k < fan; ++k) mask |= static_cast<std::uint32_t>(values[k] > key) << k;
			return mask;
#endif
		}

		// The largest of a block of `fan` bounds whose entry `lane` is about to become `value`. Read
		// before that entry is written: a wide read of a block just written in part would wait
		// for the write to reach the cache.
		Bound blockLargestWith(const Bound* values, std::size_t lane, Bound value) {
#if defined(__SSE2__)
			const auto max = [](__m128i a, __m128i b) {
				const __m128i greater = _mm_cmpgt_epi32(a, b);
				return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
			};
			const __m128i target = _mm_set1_epi32(static_cast<int>(lane));
			const __m128i replacement = _mm_set1_epi32(value);
			const auto* v = reinterpret_cast<const __m128i*>(values);
			const auto read = [&](int k) {
				const __m128i lanes = _mm_setr_epi32(4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3);
				const __m128i here = _mm_cmpeq_epi32(lanes, target);
				return _mm_or_si128(_mm_and_si128(here, replacement), _mm_andnot_si128(here, _mm_loadu_si128(v + k)));
			};
			// Pairwise, so the comparisons do not wait on each other.
			__m128i m = max(max(read(0), read(1)), max(read(2), read(3)));
			m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
			m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
			return _mm_cvtsi128_si32(m);
#else
			Bound largest = value;
			for (std::uint32_t k = 0; k < fan; ++k)
				if (k != lane) largest = std::max(largest, values[k]);
			return largest;
#endif
		}

		Bound blockLargest(const Bound* values) { return blockLargestWith(values, 0, values[0]); }

		// Sets a granule's bound and carries the change up the levels as far as it changes them.
		void setLargest(Index& index, std::size_t i, Bound value) {
			Bound old = levelOf(index, 0)[i];
			if (old == value) return;
			for (std::uint32_t level = 0;; ++level) {
				Bound* row = levelOf(index, level);
				if (level + 1 == index.levels) {
					row[i] = value;
					return;
				}
				const std::size_t first = (i >> fanShift) << fanShift;
				Bound& parent = levelOf(index, level + 1)[i >> fanShift];
				Bound next = parent;
				if (value > old) next = std::max(parent, value);
				// Only the entry that was the largest of its block lowers the parent.
				else if (parent == old) next = blockLargestWith(row + first, i - first, value);
				row[i] = value;
				if (parent == next) return;
				old = parent;
				value = next;
				i >>= fanShift;
			}
		}

		void raiseLargest(Index& index, std::size_t granule, std::uint64_t hole) {
			const Bound value = boundOf(hole);
			if (value > levelOf(index, 0)[granule]) setLargest(index, granule, value);
		}

		// Works a granule's bound out again from its pieces: after the hole that set it shrank or left.
		void refreshLargest(pod::MemoryPool& pool, std::size_t granule) {
			auto& index = pool.index;
			std::uint64_t exact = 0;
			for (std::uint32_t x = index.granuleFirst[granule]; x != none && granuleOf(pool, index.nodes[x].address) == granule; x = index.nodes[x].next)
				exact = std::max(exact, index.nodes[x].hole);
			setLargest(index, granule, boundOf(exact));
		}

		// The first granule from `granule` up to `last` whose bound exceeds `key`, or noGranule. An
		// entry found too high on the way down (no entry under it exceeds the key) is lowered to
		// the largest under it, and the search goes on after it. An entry of a level above the
		// granules stands for those from `i << (fanShift * level)` on: one past `last` ends the search.
		std::size_t nextGranule(Index& index, std::size_t granule, Bound key, std::size_t last = noGranule) {
			std::uint32_t level = 0;
			std::size_t i = granule;
			const auto beyond = [&] { return (i << (fanShift * level)) > last; };
			for (;;) {
				if (i >= index.levelCount[level] || beyond()) return noGranule;
				const std::size_t first = (i >> fanShift) << fanShift;
				if (std::uint32_t mask = aboveMask(levelOf(index, level) + first, key) & (~0u << (i - first))) {
					i = first + static_cast<std::size_t>(std::countr_zero(mask));
					if (beyond()) return noGranule;
					while (level > 0) {
						const std::size_t below = i << fanShift;
						const Bound* block = levelOf(index, level - 1) + below;
						mask = aboveMask(block, key);
						if (mask == 0) break;
						--level;
						i = below + static_cast<std::size_t>(std::countr_zero(mask));
					}
					if (level == 0) return i <= last ? i : noGranule;
					levelOf(index, level)[i] = blockLargest(levelOf(index, level - 1) + (i << fanShift));
					++i;
					continue;
				}
				if (level + 1 == index.levels) return noGranule;
				i = (first >> fanShift) + 1;
				++level;
			}
		}

		void setHint(Index& index, std::uint32_t k, std::uint32_t node) {
			index.hints.node[k] = node;
			index.hints.end[k] = pieceEnd(index.nodes[node]);
		}

		std::uint32_t newNode(Index& index) {
			if (!index.vacant.empty()) {
				const std::uint32_t slot = index.vacant.back();
				index.vacant.pop_back();
				return slot;
			}
			index.nodes.emplace_back();
			return static_cast<std::uint32_t>(index.nodes.size() - 1);
		}

		// Puts a piece right after `before`, into its hole.
		void link(pod::MemoryPool& pool, std::uint32_t before, Address at, std::uint64_t size) {
			auto& index = pool.index;
			const std::uint32_t x = newNode(index);
			auto& nodes = index.nodes;
			Node& previous = nodes[before];
			const std::uint64_t oldHole = previous.hole;
			const Address holeEnd = pieceEnd(previous) + oldHole;
			const std::uint32_t after = previous.next;
			nodes[x] = Node{at, size, holeEnd - (at + size), before, after};
			previous.hole = at - pieceEnd(previous);
			previous.next = x;
			if (after != none) nodes[after].previous = x;
			else nodes[blockStart].previous = x;

			const std::size_t granule = granuleOf(pool, at);
			const std::size_t beforeGranule = granuleOf(pool, previous.address);
			if (beforeGranule != granule) index.granuleFirst[granule] = x;
			// Both holes are cut from one that its granule's bound covered. The new piece's granule
			// is raised first: when the old granule's bound drops after it, the levels they share
			// still hold the new piece's hole and the change stops below them.
			// The old granule keeps its bound when either hole there still reaches it: the new
			// piece's, when it starts in the same granule and takes most of a large hole, often does.
			const Bound newBound = boundOf(nodes[x].hole);
			if (beforeGranule != granule) raiseLargest(index, granule, nodes[x].hole);
			const Bound oldBound = boundOf(oldHole);
			if (oldBound == levelOf(index, 0)[beforeGranule] && boundOf(previous.hole) != oldBound && (beforeGranule != granule || newBound != oldBound))
				refreshLargest(pool, beforeGranule);
			++index.count;
			index.used += size;
			index.listStale = true;
		}

		// The first node from `from` on, before `limit` (none: to the end), whose hole takes the
		// request, or none. No hole before `from`'s may take it; `limit` lies at or after `from`.
		std::uint32_t search(pod::MemoryPool& pool, std::uint32_t from, std::uint64_t size, std::uint64_t alignment, std::uint32_t limit = none) {
			auto& index = pool.index;
			const auto& nodes = index.nodes;
			const Bound key = keyOf(size);
			std::size_t granule = granuleOf(pool, nodes[from].address);
			const std::size_t lastGranule = limit == none ? noGranule : granuleOf(pool, nodes[limit].address);
			// The rest of the first granule, from the node on.
			if (levelOf(index, 0)[granule] > key)
				for (std::uint32_t x = from; x != limit && x != none && granuleOf(pool, nodes[x].address) == granule; x = nodes[x].next)
					if (fits(nodes[x], size, alignment)) return x;
			if (granule == lastGranule) return none;
			// Then the granules whose bound promises a hole long enough: a bound may be too high, or
			// the alignment leave the hole too short. A granule that fails gets its exact bound; the
			// limit's granule, walked only in part, keeps its own.
			while ((granule = nextGranule(index, granule + 1, key, lastGranule)) != noGranule) {
				Bound largest = 0;
				for (std::uint32_t x = index.granuleFirst[granule]; x != none && granuleOf(pool, nodes[x].address) == granule; x = nodes[x].next) {
					if (x == limit) return none;
					if (fits(nodes[x], size, alignment)) return x;
					largest = std::max(largest, boundOf(nodes[x].hole));
				}
				setLargest(index, granule, largest);
			}
			return none;
		}

		// The hint slot of a request shape, taken over from the oldest when the shape is new.
		std::uint32_t hintFor(Index& index, std::uint64_t size, std::uint64_t alignment) {
			auto& hints = index.hints;
			for (std::uint32_t k = 0; k < Index::hintCount; ++k)
				if (hints.size[k] == size && hints.alignment[k] == alignment && hints.node[k] != none) return k;
			const std::uint32_t k = index.nextHint;
			index.nextHint = (index.nextHint + 1) % Index::hintCount;
			hints.size[k] = size;
			hints.alignment[k] = alignment;
			setHint(index, k, blockStart);
			return k;
		}

		void clearHints(Index& index) {
			index.hints = {};
			index.nextHint = 0;
		}

		void makeGranules(pod::MemoryPool& pool) {
			auto& index = pool.index;
			std::uint32_t shift = minimumGranuleShift;
			while ((pool.size >> shift) >= maximumGranules) ++shift;
			index.granuleShift = shift;
			const std::size_t granules = static_cast<std::size_t>(((pool.size - 1) >> shift) + 1);
			index.granuleFirst.assign(granules, none);
			std::size_t total = 0;
			index.levels = 0;
			for (std::size_t count = granules;; count = ((count - 1) >> fanShift) + 1) {
				index.levelStart[index.levels] = static_cast<std::uint32_t>(total);
				index.levelCount[index.levels] = static_cast<std::uint32_t>(count);
				++index.levels;
				// Whole blocks: a block is always compared at once, its padding never exceeds a key.
				total += ((count + fan - 1) >> fanShift) << fanShift;
				// A level of one block is the top: a search compares all of it at once.
				if (count <= fan) break;
			}
			index.largest.assign(total, 0);
		}

		// Takes a record list filled without the index (a pool set up by hand) into the index;
		// records outside the block stay out of it.
		void build(pod::MemoryPool& pool) {
			auto& index = pool.index;
			if (index.built) return;
			index.built = true;
			index.nodes.assign(2, Node{});
			index.vacant.clear();
			index.vacated = none;
			clearHints(index);
			index.count = 0;
			index.used = 0;
			makeGranules(pool);
			const Address start = address(pool.memory);
			index.nodes[blockStart] = Node{start, 0, pool.size, blockStart, none};
			index.granuleFirst[0] = blockStart;
			raiseLargest(index, 0, pool.size);
			std::uint32_t last = blockStart;
			for (const auto& record : pool.allocations) {
				const Address at = address(record.pointer);
				if (!contains(pool, record.pointer) || at < pieceEnd(index.nodes[last])) continue;
				const Node& previous = index.nodes[last];
				if (record.size >= pieceEnd(previous) + previous.hole - at) continue;
				link(pool, last, at, record.size);
				last = index.nodes[last].next;
			}
			index.listStale = false;
		}
		// Takes a piece out of the list: the hole before it swallows it and the hole after it.
		void unlinkPiece(pod::MemoryPool& pool, std::uint32_t x) {
			auto& index = pool.index;
			auto& nodes = index.nodes;
			const Node gone = nodes[x];
			Node& previous = nodes[gone.previous];
			const Address previousEnd = pieceEnd(previous);
			previous.hole = pieceEnd(gone) + gone.hole - previousEnd;
			previous.next = gone.next;
			if (gone.next != none) nodes[gone.next].previous = gone.previous;
			else nodes[blockStart].previous = gone.previous;

			const std::size_t granule = granuleOf(pool, gone.address);
			if (index.granuleFirst[granule] == x)
				index.granuleFirst[granule] = gone.next != none && granuleOf(pool, nodes[gone.next].address) == granule ? gone.next : none;
			const std::size_t previousGranule = granuleOf(pool, previous.address);
			raiseLargest(index, previousGranule, previous.hole);
			// The piece's own hole left its granule for the one before. The granule's bound stays as it
			// was, too high now: the next piece there (often the very next request) usually restores
			// it, and a search that finds the granule wanting lowers it.
			// A grown hole at or before a hint's node is where its search starts again. Equal ends
			// are safe either way: only the last of several pieces ending at one address has a hole.
			// Unused slots end at 0, before every piece. The slots are compared without branches (which
			// of them move is a coin toss), then the few that do are moved.
			auto& hints = index.hints;
			std::uint32_t moving = 0;
			for (std::uint32_t k = 0; k < Index::hintCount; ++k) moving |= static_cast<std::uint32_t>(previousEnd <= hints.end[k]) << k;
			for (; moving; moving &= moving - 1) {
				const auto k = static_cast<std::uint32_t>(std::countr_zero(moving));
				hints.node[k] = gone.previous;
				hints.end[k] = previousEnd;
			}
			index.vacant.push_back(x);
		}

		// Carries out the release of the vacated piece, if any. Its count and size already left.
		void settle(pod::MemoryPool& pool) {
			auto& index = pool.index;
			if (index.vacated == none) return;
			unlinkPiece(pool, index.vacated);
			index.vacated = none;
		}

		// The vacated piece back in its place when the request is the same piece again and no hole
		// before it takes the request: the list, holes, bounds and hints are then exactly as they
		// were before the release, so none of them changes. Returns the address, or 0 when the
		// request belongs elsewhere and the release has to be carried out first.
		Address revive(pod::MemoryPool& pool, std::uint32_t hint, std::uint64_t size, std::uint64_t alignment) {
			auto& index = pool.index;
			const std::uint32_t x = index.vacated;
			const Node& piece = index.nodes[x];
			const Node& previous = index.nodes[piece.previous];
			// Released, the hole before the piece would run from the previous piece's end to where
			// the piece's own hole ends: the request goes exactly where the piece was, and fits.
			const Address at = alignUp(pieceEnd(previous), alignment);
			if (size != piece.size || at != piece.address || !endsBefore(at, size, pieceEnd(piece) + piece.hole)) return 0;
			// No hole before the previous piece's is touched by the release. The hint rules out
			// those before its node; when that lies before the previous piece, the ones between
			// are asked, and the hint moves up to the previous piece if none takes it.
			if (index.hints.end[hint] < pieceEnd(previous)) {
				if (search(pool, index.hints.node[hint], size, alignment, piece.previous) != none) return 0;
				setHint(index, hint, piece.previous);
			}
			index.vacated = none;
			++index.count;
			index.used += size;
			index.listStale = true;
			return at;
		}
	}

	Address place(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
		// Checked here: every request and release passes, and build stays out of line.
		if (!pool.index.built) build(pool);
		auto& index = pool.index;
		const std::uint32_t hint = hintFor(index, size, alignment);
		if (index.vacated != none) {
			if (const Address at = revive(pool, hint, size, alignment)) return at;
			settle(pool);
		}
		const std::uint32_t found = search(pool, index.hints.node[hint], size, alignment);
		if (found == none) {
			// Nothing from the hint to the block's end takes it: the next such request fails at once
			// unless a release grows a hole before the last piece.
			const std::uint32_t last = index.nodes[blockStart].previous;
			setHint(index, hint, last);
			return 0;
		}
		setHint(index, hint, found);
		const Address at = alignUp(index.hints.end[hint], alignment);
		link(pool, found, at, size);
		return at;
	}

	Removal remove(pod::MemoryPool& pool, Address pointer, std::uint64_t size, std::uint64_t& recordedSize) {
		if (!pool.index.built) build(pool);
		if (!contains(pool, reinterpret_cast<const void*>(pointer))) return Removal::notFound;
		// Only one piece waits in its place at a time; this also keeps a second release of it from
		// finding it.
		settle(pool);
		auto& index = pool.index;
		auto& nodes = index.nodes;
		// The first piece at the address, among the few that start in its granule.
		const std::size_t granule = granuleOf(pool, pointer);
		std::uint32_t x = index.granuleFirst[granule];
		while (x != none && (x == blockStart || nodes[x].address < pointer)) x = nodes[x].next;
		if (x == none || nodes[x].address != pointer) return Removal::notFound;
		if (size != 0 && size != nodes[x].size) {
			recordedSize = nodes[x].size;
			return Removal::mismatched;
		}
		index.vacated = x;
		--index.count;
		index.used -= nodes[x].size;
		index.listStale = true;
		return Removal::removed;
	}

	void writeList(pod::MemoryPool& pool) {
		auto& index = pool.index;
		if (!index.built || !index.listStale) return;
		pool.allocations.clear();
		for (std::uint32_t x = index.nodes[blockStart].next; x != none; x = index.nodes[x].next)
			if (x != index.vacated) pool.allocations.push_back({index.nodes[x].size, reinterpret_cast<void*>(index.nodes[x].address)});
		index.listStale = false;
	}

	void reset(pod::MemoryPool& pool) {
		auto& index = pool.index;
		index.nodes.clear();
		index.vacant.clear();
		index.granuleFirst.clear();
		index.largest.clear();
		index.levels = 0;
		index.vacated = none;
		clearHints(index);
		index.count = 0;
		index.used = 0;
		index.built = false;
		index.listStale = false;
		pool.allocations.clear();
		// Built now rather than on the first request: for a large block that is megabytes of
		// index to lay out, better paid at start-up than by whoever asks first.
		if (pool.size) build(pool);
	}

	std::uint64_t count(pod::MemoryPool& pool) {
		if (!pool.index.built) return pool.allocations.size();
		return pool.index.count;
	}

	std::uint64_t used(pod::MemoryPool& pool) {
		if (!pool.index.built) {
			std::uint64_t sum = 0;
			for (const auto& allocation : pool.allocations) sum += allocation.size;
			return sum;
		}
		return pool.index.used;
	}
}
