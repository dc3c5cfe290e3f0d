#pragma once

#include <functional>
#include <optional>
#include <string>

#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/table.h>
#include <zy/utils/memory/allocator.h>

namespace pod {
	// One script: a ".lua" path or source text, and the environment it runs in (its own table,
	// reading missing names from the globals). Copies share the environment table.
	struct LuaScript {
		std::string file;
		ext::lua::Table env;
	};
}

namespace ext::lua {
	// The engine's one scripting state; made when the library loads, libraries opened by initialize.
	extern State state;
	// Callbacks that declare script types, run by initialize in registration order; null before
	// the first registration and after terminate.
	extern zy::stl::vector<std::function<void()>>* onInitializationFunctions;

	// Opens the libraries, loads the configured modules, runs the registration callbacks, fills
	// the global script tables and runs the main script, unless scripting is disabled. Every
	// failure on the way is logged and start-up goes on.
	void initialize();
	// Drops the registration callbacks. The state stays open, so scripts still held can release it.
	void terminate();
	void onInitialization(const std::function<void()>& callback);

	// Runs the script. With `safe`, inside its environment, logging a failure at ERROR and
	// returning false; without, in the global environment, dropping errors and returning true.
	bool run(const pod::LuaScript& script, bool safe = true);
	// Runs a ".lua" path (placed under the data root) or source text in the global environment.
	bool run(const std::string& source, bool safe = true);

	// A record for that path (kept as given) with a fresh environment; an empty record while
	// scripting is disabled.
	pod::LuaScript script(const std::string& path);
	void script(const std::string& path, pod::LuaScript& record);

	// The script name of a type: the part of the "::"-separated name at `index` (negative
	// counts from the end) without its first "<>". std::out_of_range for an index outside the parts.
	std::string sanitize(const std::string& name, int index = -1);

	Table createTable();
	// JSON text to a table through the script function json.decode; an empty table (after an
	// ERROR line) when that fails. The result always holds a value.
	std::optional<Table> decode(const std::string& text);
	// A table to JSON text through json.encode; "{}" (after an ERROR line) when that fails.
	std::optional<std::string> encode(const Table& table);
}
