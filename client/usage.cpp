/*
 * Answers a request for help from the raw arguments alone, needing nothing else set up.
 */
#include <client/usage.h>

bool client::usage::asked(int argc, const char* const* argv) {
	// Starts at 1 to pass over the program path. Only a whole argument matches, so "--help=1" does
	// not.
	for (int index = 1; index < argc; ++index) {
		// A string_view must not be built from a null pointer.
		if (!argv[index]) continue;
		const std::string_view argument = argv[index];
		if (argument == "--help" || argument == "-h") return true;
	}
	return false;
}

std::string_view client::usage::text() {
	// The view stays valid after the return because a string literal lives as long as the program.
	return R"(Usage: client [--key.path=JSON]...
       client --help

Runs the game held in the data root ./data under the working directory: its configuration
data/config.json, then its start scene. Each --key.path=JSON sets that key of the configuration
first; a value that is not valid JSON is taken as text, and a key in double quotes may hold dots
and spaces:

  client '--window.size=[640,360]' '--engine.limits."log lines"=10'

  -h, --help   print this and exit

The log goes to the terminal and to data/logs/output.txt. Exit status: 0 after a natural end
(the window closed, the console's quit), 1 when the run cannot start or go on, 130 after
Ctrl+C, 143 after SIGTERM.
)";
}
