#include <zy/engine/graph/settings.h>

namespace zy::graph {
	std::uint64_t initialBufferElements = 1024;
	bool globalStorage = false;
}
