#include "pool_index.h"

#include <algorithm>
#include <bit>

namespace zy::memoryPool::detail {
	namespace {
		using Index = pod::MemoryPoolIndex;
		using Node = Index::Node;

		constexpr std::uint32_t none = 0;
		constexpr std::uint32_t blockStart = 1;
		// A granule per 64 bytes of small blocks; large blocks get at most this many granules.
		constexpr std::uint32_t minimumGranuleShift = 6;
		constexpr std::uint64_t maximumGranules = 1u << 16;
		constexpr std::uint32_t fanShift = 4;
		constexpr std::uint32_t fan = 1u << fanShift;
		constexpr std::size_t noGranule = ~std::size_t{0};
		constexpr std::size_t minimumTable = 64;

		Address pieceEnd(const Node& node) { return node.address + node.size; }

		// Strict, like every fit: the piece must end before the hole does.
		bool fits(const Node& node, std::uint64_t size, std::uint64_t alignment) {
			if (node.hole <= size) return false;
			const Address end = pieceEnd(node);
			return endsBefore(alignUp(end, alignment), size, end + node.hole);
		}

		// The granule a node's hole starts in.
		std::size_t granuleOf(const pod::MemoryPool& pool, Address end) {
			return static_cast<std::size_t>((end - address(pool.memory)) >> pool.index.granuleShift);
		}

		std::uint64_t& largestAt(Index& index, std::uint32_t level, std::size_t i) {
			return index.largest[index.levelStart[level] + i];
		}

		// A hole starting in the granule grew (or appeared) to `hole`.
		void raiseLargest(Index& index, std::size_t granule, std::uint64_t hole) {
			std::size_t i = granule;
			for (std::uint32_t level = 0; level < index.levels; ++level, i >>= fanShift) {
				auto& value = largestAt(index, level, i);
				if (value >= hole) return;
				value = hole;
			}
		}

		// Makes a granule's bound exact again by a walk over the pieces ending there. Only a search
		// that found nothing in a granule whose bound promised a fit does this, so a shrinking hole
		// costs nothing until then; the levels above are lowered by the searches that pass them.
		void refreshLargest(pod::MemoryPool& pool, std::size_t granule) {
			auto& index = pool.index;
			std::uint64_t exact = 0;
			for (std::uint32_t x = index.granuleFirst[granule]; x != none && granuleOf(pool, pieceEnd(index.nodes[x])) == granule; x = index.nodes[x].next)
				exact = std::max(exact, index.nodes[x].hole);
			std::size_t i = granule;
			if (largestAt(index, 0, i) == exact) return;
			largestAt(index, 0, i) = exact;
			for (std::uint32_t level = 1; level < index.levels; ++level) {
				const std::size_t first = (i >> fanShift) << fanShift;
				const std::size_t last = std::min<std::size_t>(first + fan, index.levelCount[level - 1]);
				std::uint64_t value = 0;
				for (std::size_t j = first; j < last; ++j) value = std::max(value, largestAt(index, level - 1, j));
				i >>= fanShift;
				if (largestAt(index, level, i) == value) return;
				largestAt(index, level, i) = value;
			}
		}

		// Bit k set when entry `first` + k of a level's block of `fan` exceeds `size`: compared
		// without a branch per entry, which a search would mispredict once per block it passes.
		std::uint32_t aboveMask(const Index& index, std::uint32_t level, std::size_t first, std::uint64_t size) {
			const std::uint64_t* values = &index.largest[index.levelStart[level] + first];
			const std::size_t n = std::min<std::size_t>(fan, index.levelCount[level] - first);
			std::uint32_t mask = 0;
			if (n == fan)
				for (std::uint32_t k = 0; k < fan; ++k) mask |= static_cast<std::uint32_t>(values[k] > size) << k;
			else
				for (std::uint32_t k = 0; k < n; ++k) mask |= static_cast<std::uint32_t>(values[k] > size) << k;
			return mask;
		}

		// The first granule from `granule` on whose bound exceeds `size`, or noGranule. Bounds may
		// be above what they bound: a block whose parent promised more than its entries hold gets
		// the parent lowered to their largest, and the search goes on after it.
		std::size_t nextGranule(Index& index, std::size_t granule, std::uint64_t size) {
			std::uint32_t level = 0;
			std::size_t i = granule;
			// Levels whose current block the search entered at its start, from the entry above.
			std::uint32_t enteredWhole = 0;
			for (;;) {
				const std::size_t count = index.levelCount[level];
				if (i >= count) return noGranule;
				const std::size_t first = (i >> fanShift) << fanShift;
				const std::size_t end = std::min<std::size_t>(first + fan, count);
				if (const std::uint32_t mask = aboveMask(index, level, first, size) & (~0u << (i - first))) {
					i = first + static_cast<std::size_t>(std::countr_zero(mask));
					if (level == 0) return i;
					// Down to the block under it, from its start.
					--level;
					i <<= fanShift;
					enteredWhole |= 1u << level;
					continue;
				}
				// Nothing in a whole block under an entry that promised something: that entry was
				// stale, and every entry of the block is up to date by now.
				if (enteredWhole & (1u << level)) {
					std::uint64_t blockLargest = 0;
					for (std::size_t j = first; j < end; ++j) blockLargest = std::max(blockLargest, largestAt(index, level, j));
					largestAt(index, level + 1, first >> fanShift) = blockLargest;
					enteredWhole &= ~(1u << level);
				}
				// The last block of its level: nothing comes after it.
				if (end == count || level + 1 == index.levels) return noGranule;
				i = end >> fanShift;
				++level;
			}
		}

		// The table by address: linear probing, removal by shifting back (no tombstones).
		std::size_t home(const Index& index, Address at) {
			const auto bits = static_cast<unsigned>(std::countr_zero(index.table.size()));
			return static_cast<std::size_t>((static_cast<std::uint64_t>(at) * 0x9e3779b97f4a7c15ull) >> (64 - bits));
		}

		std::size_t findSlot(const Index& index, Address at) {
			const std::size_t mask = index.table.size() - 1;
			for (std::size_t i = home(index, at);; i = (i + 1) & mask)
				if (index.table[i].node == none || index.table[i].address == at) return i;
		}

		void growTable(Index& index) {
			auto old = std::move(index.table);
			index.table.assign(std::max(minimumTable, old.size() * 2), {});
			for (const auto& slot : old)
				if (slot.node != none) index.table[findSlot(index, slot.address)] = slot;
		}

		// Records the node as the first at its address unless an earlier one is there.
		void mapAddress(Index& index, Address at, std::uint32_t node) {
			if ((index.count + 1) * 2 > index.table.size()) growTable(index);
			auto& slot = index.table[findSlot(index, at)];
			if (slot.node == none) slot = {at, node};
		}

		void unmapSlot(Index& index, std::size_t i) {
			const std::size_t mask = index.table.size() - 1;
			for (std::size_t j = (i + 1) & mask; index.table[j].node != none; j = (j + 1) & mask) {
				const std::size_t k = home(index, index.table[j].address);
				// Moves back every entry whose probe run passes the gap.
				if (((j - k) & mask) >= ((j - i) & mask)) {
					index.table[i] = index.table[j];
					i = j;
				}
			}
			index.table[i] = {};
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
			const Address holeEnd = pieceEnd(previous) + previous.hole;
			const std::uint32_t after = previous.next;
			nodes[x] = Node{at, size, holeEnd - (at + size), before, after};
			previous.hole = at - pieceEnd(previous);
			previous.next = x;
			if (after != none) nodes[after].previous = x;
			else nodes[blockStart].previous = x;

			const std::size_t granule = granuleOf(pool, at + size);
			const std::size_t beforeGranule = granuleOf(pool, pieceEnd(nodes[before]));
			if (beforeGranule != granule) index.granuleFirst[granule] = x;
			// The hole before shrank: its granule's bound stays as it was, still an upper bound.
			raiseLargest(index, granule, nodes[x].hole);
			mapAddress(index, at, x);
			++index.count;
			index.used += size;
			index.listStale = true;
		}

		// The first node from `from` on whose hole takes the request, or none. No hole before
		// `from`'s may take it.
		std::uint32_t search(pod::MemoryPool& pool, std::uint32_t from, std::uint64_t size, std::uint64_t alignment) {
			auto& index = pool.index;
			const auto& nodes = index.nodes;
			std::size_t granule = granuleOf(pool, pieceEnd(nodes[from]));
			// The rest of the first granule, from the node on.
			for (std::uint32_t x = from; x != none && granuleOf(pool, pieceEnd(nodes[x])) == granule; x = nodes[x].next)
				if (fits(nodes[x], size, alignment)) return x;
			// Then the granules whose bound promises a hole long enough; the alignment may still
			// leave it too short, or the bound may be stale: then it is made exact on the way.
			while ((granule = nextGranule(index, granule + 1, size)) != noGranule) {
				for (std::uint32_t x = index.granuleFirst[granule]; x != none && granuleOf(pool, pieceEnd(nodes[x])) == granule; x = nodes[x].next)
					if (fits(nodes[x], size, alignment)) return x;
				refreshLargest(pool, granule);
			}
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
				total += count;
				if (count == 1) break;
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
			index.table.assign(minimumTable, {});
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
		auto& index = pool.index;
		const std::size_t slot = findSlot(index, pointer);
		const std::uint32_t x = index.table[slot].node;
		if (x == none) return Removal::notFound;
		auto& nodes = index.nodes;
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

		const std::size_t granule = granuleOf(pool, pieceEnd(gone));
		if (index.granuleFirst[granule] == x)
			index.granuleFirst[granule] = gone.next != none && granuleOf(pool, pieceEnd(nodes[gone.next])) == granule ? gone.next : none;
		// The hole before grew; the piece's own hole went with it, from another granule maybe,
		// whose bound stays as it was.
		raiseLargest(index, granuleOf(pool, previousEnd), previous.hole);
		// A grown hole at or before a hint's node is where its search starts again. Equal ends
		// are safe either way: only the last of several pieces ending at one address has a hole.
		for (auto& hint : index.hints)
			if (hint.node != none && previousEnd <= hint.end) {
				hint.node = gone.previous;
				hint.end = previousEnd;
			}

		// The next piece at the same address, if any, is now the first there.
		if (gone.next != none && nodes[gone.next].address == pointer) index.table[slot].node = gone.next;
		else unmapSlot(index, slot);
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
		index.table.clear();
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
