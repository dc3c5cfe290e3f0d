/*
 * Turns world positions into grid cells and cells into positions, and lists the cells of a window
 * nearest first. The walk keeps its whole place in its members, so each call goes on after the
 * cell given out last. It counts in 64 bits and narrows only when handing a cell out, so a window
 * at the edge of the int range does not overflow.
 */
#include "cells.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
	// Rounds down, not toward zero: -1 over 32 gives cell -1, where a plain cast would give 0. The
	// tests come before the cast, which is undefined for NaN and for values outside int.
	int flooredQuotient(float position, unsigned size) {
		const double quotient = std::floor(static_cast<double>(position) / size);
		if (std::isnan(quotient)) return 0;
		if (quotient >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
		if (quotient <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
		return static_cast<int>(quotient);
	}

	bool fitsInt(std::int64_t value) { return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max(); }
}

ext::region::Cell ext::region::cellOf(const pod::Vector3f& position, const pod::Vector3ui& size) {
	return {flooredQuotient(position.x, size.x), flooredQuotient(position.y, size.y), flooredQuotient(position.z, size.z)};
}

pod::Vector3f ext::region::chunkPosition(const Cell& cell, const pod::Vector3ui& size) {
	// Multiplied as double because int times unsigned would wrap: cell -1 by 32 would become
	// 4294967264.
	return {static_cast<float>(static_cast<double>(cell.x) * size.x), static_cast<float>(static_cast<double>(cell.y) * size.y),
		static_cast<float>(static_cast<double>(cell.z) * size.z)};
}

pod::Vector3f ext::region::extent(const pod::Vector3ui& range, const pod::Vector3ui& size) {
	return {static_cast<float>(range.x) * static_cast<float>(size.x), static_cast<float>(range.y) * static_cast<float>(size.y),
		static_cast<float>(range.z) * static_cast<float>(size.z)};
}

ext::region::Cell ext::region::windowCell(const pod::Vector3f& position, const pod::Vector3ui& range, const pod::Vector3ui& size) {
	const Cell cell = cellOf(position, size);
	return {range.x ? cell.x : 0, range.y ? cell.y : 0, range.z ? cell.z : 0};
}

pod::Vector3f ext::region::streamed(const pod::Vector3f& vector, const pod::Vector3ui& range) {
	return {range.x ? vector.x : 0.0f, range.y ? vector.y : 0.0f, range.z ? vector.z : 0.0f};
}

ext::region::CandidateWalk::CandidateWalk(const Cell& c, const pod::Vector3ui& range) {
	const std::int64_t cell[3] = {c.x, c.y, c.z};
	const std::uint32_t counts[3] = {range.x, range.y, range.z};
	last = 0;
	for (int axis = 0; axis < 3; ++axis) {
		// An axis that is not streamed has its one layer, cell 0, nearest.
		if (counts[axis] == 0) {
			centre[axis] = low[axis] = high[axis] = 0;
			continue;
		}
		centre[axis] = cell[axis];
		// Range 3 around cell 10 gives 9 to 14, so last becomes 4 and shells 2 to 4 reach only the
		// high side.
		low[axis] = cell[axis] - counts[axis] / 2;
		high[axis] = low[axis] + 2 * std::int64_t{counts[axis]} - 1;
	}
	for (int axis = 0; axis < 3; ++axis) last = std::max({last, centre[axis] - low[axis], high[axis] - centre[axis]});
}

// A row of the shell strictly inside it on y and z: only its two ends lie on the shell.
bool ext::region::CandidateWalk::insideRow() const { return std::abs(y - centre[1]) < shell && std::abs(z - centre[2]) < shell; }

std::int64_t ext::region::CandidateWalk::firstX() const {
	const std::int64_t from = centre[0] - shell;
	// The near end is outside the window, so the row starts at its far end; if that is past high
	// too, next() finds the row empty and moves on.
	if (insideRow() && from < low[0]) return centre[0] + shell;
	return std::max(low[0], from);
}

void ext::region::CandidateWalk::restartShell() {
	// y and z must be set before firstX(), which reads them through insideRow().
	y = std::max(low[1], centre[1] - shell);
	z = std::max(low[2], centre[2] - shell);
	x = firstX();
}

bool ext::region::CandidateWalk::next(Cell& cell) {
	while (shell <= last) {
		if (!placed) {
			restartShell();
			placed = true;
		} else if (insideRow() && x == centre[0] - shell) {
			// The cells between the two ends belong to smaller shells.
			x = centre[0] + shell;
		} else {
			++x;
		}
		// Past the end of a row, a layer or the shell: on to the next one.
		for (;;) {
			// Looped because a new row, layer or shell may itself start outside the window.
			if (y > std::min(high[1], centre[1] + shell)) {
				if (++shell > last) return false;
				restartShell();
			} else if (z > std::min(high[2], centre[2] + shell)) {
				++y;
				z = std::max(low[2], centre[2] - shell);
				x = firstX();
			} else if (x > std::min(high[0], centre[0] + shell)) {
				++z;
				x = firstX();
			} else {
				break;
			}
		}
		if (!fitsInt(x) || !fitsInt(y) || !fitsInt(z)) continue;
		cell = Cell{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)};
		return true;
	}
	return false;
}

void ext::region::forEachCandidate(const Cell& c, const pod::Vector3ui& range, const std::function<void(const Cell&)>& visit) {
	CandidateWalk walk(c, range);
	for (Cell cell; walk.next(cell);) visit(cell);
}
