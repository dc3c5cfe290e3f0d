#pragma once

#include <cstdint>
#include <functional>

#include <zy/utils/math/vector.h>

// The grid a region lays over the world: cells of `size` world units, the controller's cell,
// the window of candidate cells around it and the distance beyond which a chunk goes.
namespace ext::region {
	using Cell = pod::Vector<int, 3>;

	// Bounds a region's settings stay within: beyond them cell arithmetic overflows or one
	// generation walks more cells than a frame can (a settings value past them is refused).
	inline constexpr unsigned largestRange = 64;
	inline constexpr unsigned largestSize = 1u << 20;
	// Chunks made in one frame and chunks alive at once, at most.
	inline constexpr unsigned largestBudget = 4096;
	inline constexpr unsigned largestLimit = 1u << 20;

	// floor(p / size) per axis, so that cell q spans [q * size, (q + 1) * size) on both sides of
	// zero and its chunk lies at its lowest corner; a quotient past the int range is held at its end.
	Cell cellOf(const pod::Vector3f& position, const pod::Vector3ui& size);
	// Where the chunk of the cell sits: its lowest corner, cell x size.
	pod::Vector3f chunkPosition(const Cell& cell, const pod::Vector3ui& size);
	// (range.x * size.x, range.y * size.y, range.z * size.z).
	pod::Vector3f extent(const pod::Vector3ui& range, const pod::Vector3ui& size);

	// An axis whose range is 0 is not streamed: the region is one layer of cells there, cell 0
	// (a flat region, range y 0, is one layer of ground at ground level), whatever the
	// controller's place on that axis. The cell the window is laid around: the position's cell,
	// with 0 on the axes not streamed.
	Cell windowCell(const pod::Vector3f& position, const pod::Vector3ui& range, const pod::Vector3ui& size);
	// The vector with its components on the axes not streamed set to 0: distances to chunks are
	// measured along the streamed axes only, so that the layer stays within reach however far
	// the controller goes across it.
	pod::Vector3f streamed(const pod::Vector3f& vector, const pod::Vector3ui& range);

	// The candidate window around c: 2 * range values per axis from c - floor(range / 2) (only 0
	// on an axis whose range is 0), walked
	// nearest first: c itself, then the cells one step away on some axis, then two, ... (each such
	// shell y outermost, then z, x innermost). Cells past the int range are left out. A walk may
	// stop and go on where it stopped, a frame later.
	class CandidateWalk {
	public:
		CandidateWalk() = default;
		CandidateWalk(const Cell& c, const pod::Vector3ui& range);
		// The next candidate; false once the window is done.
		bool next(Cell& cell);

	private:
		std::int64_t centre[3] = {0, 0, 0}, low[3] = {0, 0, 0}, high[3] = {-1, -1, -1};
		// The shell being walked and the last one the window reaches; a walk of nothing has last -1.
		std::int64_t shell = 0, last = -1;
		std::int64_t x = 0, y = 0, z = 0;
		bool placed = false;

		bool insideRow() const;
		std::int64_t firstX() const;
		void restartShell();
	};

	// Every candidate of the window, in the walk's order.
	void forEachCandidate(const Cell& c, const pod::Vector3ui& range, const std::function<void(const Cell&)>& visit);

	struct CellHash {
		std::size_t operator()(const Cell& cell) const {
			std::uint64_t h = static_cast<std::uint32_t>(cell.x);
			h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(cell.y);
			h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(cell.z);
			return static_cast<std::size_t>(h ^ (h >> 29));
		}
	};
	struct CellEqual {
		bool operator()(const Cell& a, const Cell& b) const { return a.x == b.x && a.y == b.y && a.z == b.z; }
	};
}
