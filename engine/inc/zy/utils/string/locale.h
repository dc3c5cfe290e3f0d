#pragma once

#include <string>

namespace zy::locale {
	// Name of the locale the terminal set-up made the process's locale; empty until then.
	extern std::string current;
}
