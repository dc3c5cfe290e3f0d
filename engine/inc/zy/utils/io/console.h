#pragma once

#include <string>
#include <vector>

namespace zy::console {
	// What the debug console window shows, oldest first: every log line, and each typed
	// command's echo and reply. Other threads append to it: read it while holding
	// zy::io::outputMutex(). Kept on the plain heap, never in a memory pool, since the pools log.
	extern std::vector<std::string>& log;

	// Appends a copy of the line to zy::console::log.
	void print(const std::string& line);
	// Empties zy::console::log.
	void clear();
}
