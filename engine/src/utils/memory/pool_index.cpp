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
		constexpr Bound boundCap = std::numeric_limits<Bound>::max();

		Address pieceEnd(const Node& node) { return node.address + node.size; }

		// Holes from the cap on share one bound: the exact test on their pieces tells them apart.
		Bound boundOf(std::uint64_t hole) { return hole >= static_cast<std::uint64_t>(boundCap) ? boundCap : static_cast<Bound>(hole); }
		// A hole may hold `size` bytes only when its bound exceeds this; a capped bound always does.
		Bound keyOf(std::uint64_t size) { return size >= static_cast<std::uint64_t>(boundCap) ? boundCap - 1 : static_cast<Bound>(size); }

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

		Bound blockLargest(const Bound* values) {
#if defined(__SSE2__)
			// Pairwise, so the comparisons do not wait on each other.
			const auto max = [](__m128i a, __m128i b) {
				const __m128i greater = _mm_cmpgt_epi32(a, b);
				return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
			};
			const auto* v = reinterpret_cast<const __m128i*>(values);
			__m128i m = max(max(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)), max(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
			m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
			m = max(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
			return _mm_cvtsi128_si32(m);
#else
			Bound largest = 0;
			for (std::uint32_t k = 0; k < fan; ++k) largest = std::max(largest, values[k]);
			return largest;
#endif
		}

		// Sets a granule's bound and carries the change up the levels as far as it changes them.
		void setLargest(Index& index, std::size_t i, Bound value) {
			Bound* granules = levelOf(index, 0);
			Bound old = granules[i];
			if (old == value) return;
			granules[i] = value;
			for (std::uint32_t level = 1; level < index.levels; ++level) {
				const std::size_t first = (i >> fanShift) << fanShift;
				i >>= fanShift;
				Bound& parent = levelOf(index, level)[i];
				Bound next;
				if (value > old) {
					if (parent >= value) return;
					next = value;
				} else {
					// Only the entry that was the largest of its block lowers the parent.
					if (parent != old) return;
					next = blockLargest(levelOf(index, level - 1) + first);
				}
				if (parent == next) return;
				old = parent;
				parent = next;
				value = next;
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

		// The first granule from `granule` on whose bound exceeds `key`, or noGranule.
		std::size_t nextGranule(Index& index, std::size_t granule, Bound key) {
			std::uint32_t level = 0;
			std::size_t i = granule;
			for (;;) {
				if (i >= index.levelCount[level]) return noGranule;
				const std::size_t first = (i >> fanShift) << fanShift;
				if (std::uint32_t mask = aboveMask(levelOf(index, level) + first, key) & (~0u << (i - first))) {
					i = first + static_cast<std::size_t>(std::countr_zero(mask));
					// Down the levels: every bound is exact, so the block under an entry holds its value.
					while (level > 0) {
						--level;
						i <<= fanShift;
						mask = aboveMask(levelOf(index, level) + i, key);
						if (mask == 0) return noGranule;
						i += static_cast<std::size_t>(std::countr_zero(mask));
					}
					return i;
				}
				if (level + 1 == index.levels) return noGranule;
				i = (first >> fanShift) + 1;
				++level;
			}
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
			// Both holes are smaller than the one they were cut from: when that one set its granule's
			// bound, the bound is worked out again (over the new piece too when it starts there).
			if (boundOf(oldHole) == levelOf(index, 0)[beforeGranule]) refreshLargest(pool, beforeGranule);
			if (beforeGranule != granule) raiseLargest(index, granule, nodes[x].hole);
			++index.count;
			index.used += size;
			index.listStale = true;
		}

		// The first node from `from` on whose hole takes the request, or none. No hole before
		// `from`'s may take it.
		std::uint32_t search(pod::MemoryPool& pool, std::uint32_t from, std::uint64_t size, std::uint64_t alignment) {
			auto& index = pool.index;
			const auto& nodes = index.nodes;
			const Bound key = keyOf(size);
			std::size_t granule = granuleOf(pool, nodes[from].address);
			// The rest of the first granule, from the node on.
			if (levelOf(index, 0)[granule] > key)
				for (std::uint32_t x = from; x != none && granuleOf(pool, nodes[x].address) == granule; x = nodes[x].next)
					if (fits(nodes[x], size, alignment)) return x;
			// Then the granules with a hole long enough; the alignment may still leave it too short.
			while ((granule = nextGranule(index, granule + 1, key)) != noGranule)
				for (std::uint32_t x = index.granuleFirst[granule]; x != none && granuleOf(pool, nodes[x].address) == granule; x = nodes[x].next)
					if (fits(nodes[x], size, alignment)) return x;
			return none;
		}

		Index::Hint& hintFor(Index& index, std::uint64_t size, std::uint64_t alignment) {
			for (auto& hint : index.hints)
				if (hint.node != none && hint.size == size && hint.alignment == alignment) return hint;
			auto& hint = index.hints[index.nextHint];
			index.nextHint = (index.nextHint + 1) % std::size(index.hints);
			hint = {size, alignment, pieceEnd(index.nodes[blockStart]), blockStart};
			return hint;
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
			for (auto& hint : index.hints) hint = {};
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
	}

	Address place(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
		build(pool);
		auto& index = pool.index;
		auto& hint = hintFor(index, size, alignment);
		const std::uint32_t found = search(pool, hint.node, size, alignment);
		if (found == none) {
			// Nothing from the hint to the block's end takes it: the next such request fails at once
			// unless a release grows a hole before the last piece.
			const std::uint32_t last = index.nodes[blockStart].previous;
			hint.node = last;
			hint.end = pieceEnd(index.nodes[last]);
			return 0;
		}
		hint.node = found;
		hint.end = pieceEnd(index.nodes[found]);
		const Address at = alignUp(hint.end, alignment);
		link(pool, found, at, size);
		return at;
	}

	Removal remove(pod::MemoryPool& pool, Address pointer, std::uint64_t size, std::uint64_t& recordedSize) {
		build(pool);
		if (!contains(pool, reinterpret_cast<const void*>(pointer))) return Removal::notFound;
		auto& index = pool.index;
		auto& nodes = index.nodes;
		// The first piece at the address, among the few that start in its granule.
		const std::size_t granule = granuleOf(pool, pointer);
		std::uint32_t x = index.granuleFirst[granule];
		while (x != none && (x == blockStart || nodes[x].address < pointer)) x = nodes[x].next;
		if (x == none || nodes[x].address != pointer) return Removal::notFound;
		const Node gone = nodes[x];
		if (size != 0 && size != gone.size) {
			recordedSize = gone.size;
			return Removal::mismatched;
		}
		// The hole before the piece swallows the piece and the hole after it.
		Node& previous = nodes[gone.previous];
		const Address previousEnd = pieceEnd(previous);
		previous.hole = pieceEnd(gone) + gone.hole - previousEnd;
		previous.next = gone.next;
		if (gone.next != none) nodes[gone.next].previous = gone.previous;
		else nodes[blockStart].previous = gone.previous;

		if (index.granuleFirst[granule] == x)
			index.granuleFirst[granule] = gone.next != none && granuleOf(pool, nodes[gone.next].address) == granule ? gone.next : none;
		const std::size_t previousGranule = granuleOf(pool, previous.address);
		raiseLargest(index, previousGranule, previous.hole);
		// The piece's own hole left its granule; in the granule before, the grown hole covers it.
		if (previousGranule != granule && boundOf(gone.hole) == levelOf(index, 0)[granule]) refreshLargest(pool, granule);
		// A grown hole at or before a hint's node is where its search starts again. Equal ends
		// are safe either way: only the last of several pieces ending at one address has a hole.
		for (auto& hint : index.hints)
			if (hint.node != none && previousEnd <= hint.end) {
				hint.node = gone.previous;
				hint.end = previousEnd;
			}

		index.vacant.push_back(x);
		--index.count;
		index.used -= gone.size;
		index.listStale = true;
		return Removal::removed;
	}

	void writeList(pod::MemoryPool& pool) {
		auto& index = pool.index;
		if (!index.built || !index.listStale) return;
		pool.allocations.clear();
		for (std::uint32_t x = index.nodes[blockStart].next; x != none; x = index.nodes[x].next)
			pool.allocations.push_back({index.nodes[x].size, reinterpret_cast<void*>(index.nodes[x].address)});
		index.listStale = false;
	}

	void reset(pod::MemoryPool& pool) {
		auto& index = pool.index;
		index.nodes.clear();
		index.vacant.clear();
		index.granuleFirst.clear();
		index.largest.clear();
		index.levels = 0;
		for (auto& hint : index.hints) hint = {};
		index.count = 0;
		index.used = 0;
		index.built = false;
		index.listStale = false;
		pool.allocations.clear();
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
