#pragma once

#include <algorithm>
#include <cstddef>

namespace zy::stl {
	// Room for `count` elements. A list asked again and again for room for a few more (a part
	// appended with every merge or every load) doubles as appending would, instead of growing by
	// those few and moving every element each time.
	template <typename Vector>
	void reserveGrowing(Vector& vector, std::size_t count) {
		if (count <= vector.capacity()) return;
		vector.reserve(std::max(count, 2 * vector.capacity()));
	}
}
