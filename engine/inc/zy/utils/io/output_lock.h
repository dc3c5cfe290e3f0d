#pragma once

#include <mutex>

namespace zy::io {
	// The one lock that keeps the terminal history, the terminal stream's pending line and the
	// console output list whole. Recursive, so the log can hold it across all of its steps while
	// the list operations it calls take it again. Hold it while reading zy::console::log.
	std::recursive_mutex& outputMutex();
}
