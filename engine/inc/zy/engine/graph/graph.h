#pragma once

#include <zy/engine/graph/settings.h>

namespace zy::graph {
	// Releases the global storage or, unless global storage is configured, the current scene's.
	// A storage already released stays as it is: shutdown may release it twice.
	void destroy(bool defer = false);
}
