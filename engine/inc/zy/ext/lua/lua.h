#pragma once

#include <string>

namespace pod {
	// One script (a ".lua" path or source text) with its own environment table, a reference in
	// the scripting state's registry.
	struct LuaScript {
		std::string file;
		int environment = -2; // LUA_NOREF
	};
}

namespace ext::lua {
	// Opens the scripting state and runs the main script, unless scripting is disabled.
	void initialize();
	// Drops the registration callbacks.
	void terminate();
	// Runs the script in its environment; `protect` logs an error instead of raising it.
	void run(const pod::LuaScript& script, bool protect = true);
}
