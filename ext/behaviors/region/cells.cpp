#include "cells.h"

#include <cmath>
#include <limits>

namespace {
	int truncatedQuotient(float position, unsigned size) {
		const double quotient = std::trunc(static_cast<double>(position) / size);
		if (std::isnan(quotient)) return 0;
		if (quotient >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
		if (quotient <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
		return static_cast<int>(quotient);
	}

	bool fitsInt(std::int64_t value) { return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max(); }
}

ext::region::Cell ext::region::cellOf(const pod::Vector3f& position, const pod::Vector3ui& size) {
	return {truncatedQuotient(position.x, size.x), truncatedQuotient(position.y, size.y), truncatedQuotient(position.z, size.z)};
}

pod::Vector3f ext::region::chunkPosition(const Cell& cell, const pod::Vector3ui& size) {
	return {static_cast<float>(static_cast<double>(cell.x) * size.x), static_cast<float>(static_cast<double>(cell.y) * size.y),
		static_cast<float>(static_cast<double>(cell.z) * size.z)};
}

pod::Vector3f ext::region::extent(const pod::Vector3ui& range, const pod::Vector3ui& size) {
	return {static_cast<float>(range.x) * static_cast<float>(size.x), static_cast<float>(range.y) * static_cast<float>(size.y),
		static_cast<float>(range.z) * static_cast<float>(size.z)};
}

void ext::region::forEachCandidate(const Cell& c, const pod::Vector3ui& range, const std::function<void(const Cell&)>& visit) {
	const std::int64_t firstY = std::int64_t{c.y} - range.y / 2, firstZ = std::int64_t{c.z} - range.z / 2, firstX = std::int64_t{c.x} - range.x / 2;
	for (std::int64_t y = firstY; y < firstY + 2 * std::int64_t{range.y}; ++y) {
		if (!fitsInt(y)) continue;
		for (std::int64_t z = firstZ; z < firstZ + 2 * std::int64_t{range.z}; ++z) {
			if (!fitsInt(z)) continue;
			for (std::int64_t x = firstX; x < firstX + 2 * std::int64_t{range.x}; ++x)
				if (fitsInt(x)) visit(Cell{static_cast<int>(x), static_cast<int>(y), static_cast<int>(z)});
		}
	}
}
