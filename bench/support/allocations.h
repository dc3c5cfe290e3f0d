#pragma once
// Heap allocations through operator new in this program, counted since it started: take the
// count before and after a piece of work to see how many it made.
#include <cstdint>

namespace bench {
	std::uint64_t allocations();
}
