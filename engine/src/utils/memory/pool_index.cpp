#include "pool_index.h"

#include <algorithm>

namespace zy::memoryPool::detail {
	namespace {
		using Index = pod::MemoryPoolIndex;
		using Node = Index::Node;

		Address pieceEnd(const Node& node) { return node.address + node.size; }

		// Pieces are ordered by address, then by the order they were made.
		bool before(const Node& a, Address address, std::uint64_t sequence) {
			return a.address < address || (a.address == address && a.sequence < sequence);
		}

		void pull(Index& index, std::uint32_t x) {
			auto& nodes = index.nodes;
			Node& node = nodes[x];
			node.largestHole = std::max({node.hole, nodes[node.left].largestHole, nodes[node.right].largestHole});
		}

		std::uint32_t rotateRight(Index& index, std::uint32_t x) {
			const std::uint32_t l = index.nodes[x].left;
			index.nodes[x].left = index.nodes[l].right;
			index.nodes[l].right = x;
			pull(index, x);
			pull(index, l);
			return l;
		}

		std::uint32_t rotateLeft(Index& index, std::uint32_t x) {
			const std::uint32_t r = index.nodes[x].right;
			index.nodes[x].right = index.nodes[r].left;
			index.nodes[r].left = x;
			pull(index, x);
			pull(index, r);
			return r;
		}

		std::uint32_t insert(Index& index, std::uint32_t x, std::uint32_t fresh) {
			if (x == 0) return fresh;
			const Node& node = index.nodes[fresh];
			if (before(index.nodes[x], node.address, node.sequence)) {
				const std::uint32_t r = insert(index, index.nodes[x].right, fresh);
				index.nodes[x].right = r;
				if (index.nodes[r].priority > index.nodes[x].priority) return rotateLeft(index, x);
			} else {
				const std::uint32_t l = insert(index, index.nodes[x].left, fresh);
				index.nodes[x].left = l;
				if (index.nodes[l].priority > index.nodes[x].priority) return rotateRight(index, x);
			}
			pull(index, x);
			return x;
		}

		std::uint32_t merge(Index& index, std::uint32_t a, std::uint32_t b) {
			if (a == 0) return b;
			if (b == 0) return a;
			if (index.nodes[a].priority > index.nodes[b].priority) {
				index.nodes[a].right = merge(index, index.nodes[a].right, b);
				pull(index, a);
				return a;
			}
			index.nodes[b].left = merge(index, a, index.nodes[b].left);
			pull(index, b);
			return b;
		}

		// Unlinks the node of that key; the caller recycles it.
		std::uint32_t erase(Index& index, std::uint32_t x, Address address, std::uint64_t sequence) {
			Node& node = index.nodes[x];
			if (node.address == address && node.sequence == sequence) return merge(index, node.left, node.right);
			if (before(node, address, sequence)) node.right = erase(index, node.right, address, sequence);
			else node.left = erase(index, node.left, address, sequence);
			pull(index, x);
			return x;
		}

		// Recomputes the largest holes on the way to a node whose own hole changed.
		void refresh(Index& index, std::uint32_t x, Address address, std::uint64_t sequence) {
			if (x == 0) return;
			const Node& node = index.nodes[x];
			if (node.address != address || node.sequence != sequence) {
				if (before(node, address, sequence)) refresh(index, node.right, address, sequence);
				else refresh(index, node.left, address, sequence);
			}
			pull(index, x);
		}

		// The first node in order whose hole takes the request, and the piece's address there.
		std::uint32_t firstFit(const Index& index, std::uint32_t x, std::uint64_t size, std::uint64_t alignment, Address& candidate) {
			// Strict fits need a hole longer than the request, whatever the alignment.
			if (x == 0 || index.nodes[x].largestHole <= size) return 0;
			const Node& node = index.nodes[x];
			if (const std::uint32_t found = firstFit(index, node.left, size, alignment, candidate)) return found;
			if (node.hole > size) {
				const Address start = alignUp(pieceEnd(node), alignment);
				if (endsBefore(start, size, pieceEnd(node) + node.hole)) {
					candidate = start;
					return x;
				}
			}
			return firstFit(index, node.right, size, alignment, candidate);
		}

		// The first node at that address or after it, and the last node before that one (0 for
		// none): in one descent, the predecessor being where it last turned right.
		struct Bounds {
			std::uint32_t at = 0, before = 0;
		};
		Bounds lowerBound(const Index& index, Address address) {
			Bounds bounds;
			std::uint32_t x = index.root;
			while (x) {
				if (index.nodes[x].address < address) {
					bounds.before = x;
					x = index.nodes[x].right;
				} else {
					bounds.at = x;
					x = index.nodes[x].left;
				}
			}
			return bounds;
		}

		std::uint32_t nextPriority(Index& index) {
			// xorshift: cheap and good enough to keep the tree balanced.
			std::uint32_t s = index.seed;
			s ^= s << 13;
			s ^= s >> 17;
			s ^= s << 5;
			index.seed = s;
			return s;
		}

		void link(pod::MemoryPool& pool, Address address, std::uint64_t size, std::uint64_t hole) {
			auto& index = pool.index;
			std::uint32_t slot;
			if (!index.vacant.empty()) {
				slot = index.vacant.back();
				index.vacant.pop_back();
			} else {
				slot = static_cast<std::uint32_t>(index.nodes.size());
				index.nodes.emplace_back();
			}
			Node& node = index.nodes[slot];
			node = Node{address, size, ++index.sequence, hole, hole, 0, 0, nextPriority(index)};
			index.root = insert(index, index.root, slot);
			++index.count;
			index.used += size;
			index.listStale = true;
		}

		// Takes a record list filled without the index (a pool set up by hand) into the index.
		void build(pod::MemoryPool& pool) {
			auto& index = pool.index;
			if (index.built) return;
			index.built = true;
			if (index.nodes.empty()) index.nodes.emplace_back(); // slot 0: the empty tree
			const Address start = address(pool.memory);
			const Address blockEnd = start + pool.size;
			const auto& list = pool.allocations;
			index.head = (list.empty() ? blockEnd : address(list.front().pointer)) - start;
			for (std::size_t i = 0; i < list.size(); ++i) {
				const Address at = address(list[i].pointer);
				const Address next = i + 1 < list.size() ? address(list[i + 1].pointer) : blockEnd;
				const Address end = at + list[i].size;
				link(pool, at, list[i].size, next > end ? next - end : 0);
			}
			index.listStale = false;
		}

		void visit(const Index& index, std::uint32_t x, pod::MemoryPool& pool) {
			if (x == 0) return;
			const Node& node = index.nodes[x];
			visit(index, node.left, pool);
			pool.allocations.push_back({node.size, reinterpret_cast<void*>(node.address)});
			visit(index, node.right, pool);
		}
	}

	Address place(pod::MemoryPool& pool, std::uint64_t size, std::uint64_t alignment) {
		build(pool);
		auto& index = pool.index;
		const Address start = address(pool.memory);
		// The hole before the first piece comes first.
		const Address first = alignUp(start, alignment);
		if (endsBefore(first, size, start + index.head)) {
			const Address next = start + index.head;
			index.head = first - start;
			link(pool, first, size, next - (first + size));
			return first;
		}
		Address candidate = 0;
		const std::uint32_t found = firstFit(index, index.root, size, alignment, candidate);
		if (!found) return 0;
		Node& host = index.nodes[found];
		const Address holeEnd = pieceEnd(host) + host.hole;
		// The host precedes the new piece, so it lies on the new piece's insertion path, which
		// recomputes the largest holes along it.
		host.hole = candidate - pieceEnd(host);
		link(pool, candidate, size, holeEnd - (candidate + size));
		return candidate;
	}

	Removal remove(pod::MemoryPool& pool, Address pointer, std::uint64_t size, std::uint64_t& recordedSize) {
		build(pool);
		auto& index = pool.index;
		const auto [x, p] = lowerBound(index, pointer);
		if (x == 0 || index.nodes[x].address != pointer) return Removal::notFound;
		const Node gone = index.nodes[x];
		if (size != 0 && size != gone.size) {
			recordedSize = gone.size;
			return Removal::mismatched;
		}
		// The hole before the piece swallows the piece and the hole after it.
		const Address holeEnd = pieceEnd(gone) + gone.hole;
		if (p) index.nodes[p].hole = holeEnd - pieceEnd(index.nodes[p]);
		else index.head = holeEnd - address(pool.memory);
		// The erase recomputes the path to the piece: enough when the predecessor is an
		// ancestor, not when it lies in the piece's left subtree.
		index.root = erase(index, index.root, gone.address, gone.sequence);
		if (p && gone.left) refresh(index, index.root, index.nodes[p].address, index.nodes[p].sequence);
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
		visit(index, index.root, pool);
		index.listStale = false;
	}

	void reset(pod::MemoryPool& pool) {
		auto& index = pool.index;
		index.nodes.clear();
		index.vacant.clear();
		index.root = 0;
		index.count = 0;
		index.used = 0;
		index.head = 0;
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
