#pragma once

#include <string_view>

// What the program takes on its command line, for a user who asks.
namespace client::usage {
	// Whether the arguments (the program path first) ask for the usage: "--help" or "-h".
	bool asked(int argc, const char* const* argv);
	// The usage text, ending with a line break.
	std::string_view text();
}
