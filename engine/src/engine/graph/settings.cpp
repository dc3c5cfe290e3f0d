#include <zy/engine/graph/settings.h>

namespace zy::graph {
	std::uint64_t initialBufferElements = 1024;
	bool globalStorage = false;
	std::uint32_t maxImageSize = 16384;
	std::uint64_t maxBufferSize = std::uint64_t(1) << 30;
}
