#include <zy/engine/graph/settings.h>

#include <algorithm>

namespace zy::graph {
	std::uint64_t initialBufferElements = 1024;
	bool globalStorage = false;
	std::uint32_t maxImageSize = 16384;
	std::uint64_t maxBufferSize = std::uint64_t(1) << 30;
}

std::uint64_t zy::graph::initialElementsWithin(std::uint64_t requested, std::uint64_t largestElement, std::uint64_t allElements,
	std::uint64_t largestBuffer, std::uint64_t heapBytes) {
	std::uint64_t most = requested;
	if (largestBuffer > 0 && largestElement > 0) most = std::min(most, largestBuffer / largestElement);
	// A start size only: the buffers grow as records come, so a small share of the memory is plenty.
	if (heapBytes > 0 && allElements > 0) most = std::min(most, heapBytes / 16 / allElements);
	return std::max<std::uint64_t>(most, 1);
}
