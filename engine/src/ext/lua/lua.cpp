/*
 * Brings the script state up, runs scripts in it and turns JSON text into script tables and back.
 * Initialization has a fixed order: the standard libraries, the script modules, the registered
 * callbacks, the global tables and last the main script, which can so build on the others. It
 * holds the state's lock throughout while run takes it again, so the lock has to be re-entrant.
 * Both forms of run load a chunk, call it and then put the stack back to its earlier height.
 */
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/ext/json/json.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/helpers.h>
#include <zy/utils/string/regex.h>

#include <new>
#include <stdexcept>

#include <lua.hpp>

#include "runtime.h"

ext::lua::State ext::lua::state;
// A plain pointer is null before any dynamic initialiser runs, so sources that register during
// static initialization may do so in any order; the first one makes the list.
zy::stl::vector<std::function<void()>>* ext::lua::onInitializationFunctions = nullptr;

namespace {
	using RegistrationCallbacks = zy::stl::vector<std::function<void()>>;

	// Decides whether a string is a path or Lua source: "scripts/main.lua" is loaded as a file,
	// "return 1" is compiled as text.
	bool isScriptFile(const std::string& source) { return zy::io::extension(source) == "lua"; }

	// Loads a ".lua" file (its name resolved under the data root), or source text; the function is
	// on top on success.
	bool loadSource(lua_State* L, const std::string& source, bool file, std::string& error, bool* reported = nullptr) {
		return file ? ext::lua::loadFile(L, source, error, reported) : ext::lua::loadText(L, source, error);
	}

	// Modules load in the map's order. One that fails is logged and the rest still load.
	void loadScriptModules(lua_State* L) {
		for (const auto& [name, value] : ext::lua::modules) {
			std::string error;
			const bool loaded = ext::lua::protect(L, [&, &name = name, &value = value](lua_State* L) {
				lua_getglobal(L, LUA_LOADLIBNAME);
				lua_getfield(L, -1, "loaded");
				const int loadedTable = lua_gettop(L);
				lua_getfield(L, loadedTable, name.c_str());
				// Taken already, by an opened library ("math") or an earlier module of that name.
				if (!lua_isnil(L, -1)) return;
				lua_pop(L, 1);
				std::string failure;
				if (!loadSource(L, value, isScriptFile(value), failure)) throw std::runtime_error(failure);
				// The chunk's own slot, where its first result will land. With the chunk at 3, no
				// results leave the top at 2, and two results leave it at 4.
				const int base = lua_gettop(L);
				lua_call(L, 0, LUA_MULTRET);
				if (lua_gettop(L) >= base) {
					// The chunk's last result is the module.
					lua_pushvalue(L, -1);
					lua_setglobal(L, name.c_str());
				} else {
					// Nothing returned: a module that set its global itself is that global.
					lua_getglobal(L, name.c_str());
					if (lua_isnil(L, -1)) {
						lua_pop(L, 1);
						// True marks the module as loaded, as require does for a chunk that
						// returns nothing, so a later require does not run it again.
						lua_pushboolean(L, 1);
					}
				}
				lua_setfield(L, loadedTable, name.c_str());
			}, error);
			if (!loaded) ZY_LOG_LINES("ERROR", "Failed to load the script module {}: {}", name, error);
		}
	}

	void runRegistrations(lua_State* L) {
		if (!ext::lua::onInitializationFunctions) return;
		// A callback may register more while the list runs; those wait for the next state.
		const RegistrationCallbacks callbacks = *ext::lua::onInitializationFunctions;
		// Each callback is protected on its own, so a type that fails to register does not keep
		// the later ones out.
		for (const auto& callback : callbacks) {
			std::string error;
			if (!ext::lua::protect(L, [&](lua_State*) { callback(); }, error)) ZY_LOG_LINES("ERROR", "Failed to register a script type: {}", error);
		}
	}

	// Expects the chunk on top of the stack. Only a safe run logs an error and returns false;
	// otherwise the result is true even when the chunk failed.
	bool runLoadedChunk(lua_State* L, bool safe) {
		std::string error;
		if (ext::lua::call(L, 0, 0, error) || !safe) return true;
		ZY_LOG_LINES("ERROR", "{}", error);
		return false;
	}

	// A file the file layer refused was named there, with the reason, in its one ERROR line.
	bool reportLoadFailure(const std::string& error, bool safe, bool reported) {
		if (!safe) return true;
		if (!reported) ZY_LOG_LINES("ERROR", "{}", error);
		return false;
	}
}

void ext::lua::initialize() {
	if (!enabled) return;
	Lock lock = state.lock();
	lua_State* L = state.get();
	if (!L) {
		ZY_LOG_ERROR("Scripting is not available: the script state could not be made");
		return;
	}
	std::string error;
	if (!state.openLibraries(error)) {
		ZY_LOG_LINES("ERROR", "Failed to open the script libraries: {}", error);
		return;
	}
	loadScriptModules(L);
	runRegistrations(L);
	fillGlobals(L);
	run(main, true);
}

void ext::lua::terminate() {
	RegistrationCallbacks* callbacks = onInitializationFunctions;
	if (!callbacks) return;
	onInitializationFunctions = nullptr;
	callbacks->~RegistrationCallbacks();
	// The list was built with placement new in this allocator's memory, so it is destroyed by hand
	// and given back with the size it was allocated with.
	zy::allocator::deallocate(callbacks, sizeof(RegistrationCallbacks));
}

void ext::lua::onInitialization(const std::function<void()>& callback) {
	if (!onInitializationFunctions) onInitializationFunctions = ::new (zy::allocator::allocate(sizeof(RegistrationCallbacks))) RegistrationCallbacks();
	onInitializationFunctions->push_back(callback);
}

bool ext::lua::run(const pod::LuaScript& script, bool safe) {
	Lock lock = state.lock();
	lua_State* L = state.get();
	if (!L) return !safe;
	const int top = lua_gettop(L);
	std::string error;
	bool reported = false;
	if (!loadSource(L, script.file, isScriptFile(script.file), error, &reported)) return reportLoadFailure(error, safe, reported);
	// The environment is set on the loaded chunk, before it runs, and only for a safe run. A
	// record without one leaves the chunk in the environment it was loaded with.
	if (safe && script.env.valid()) {
		script.env.push(L);
		lua_setfenv(L, -2);
	}
	const bool done = runLoadedChunk(L, safe);
	lua_settop(L, top);
	return done;
}

bool ext::lua::run(const std::string& source, bool safe) {
	Lock lock = state.lock();
	lua_State* L = state.get();
	if (!L) return !safe;
	const int top = lua_gettop(L);
	const bool file = isScriptFile(source);
	std::string error;
	bool reported = false;
	if (!loadSource(L, source, file, error, &reported)) return reportLoadFailure(error, safe, reported);
	const bool done = runLoadedChunk(L, safe);
	lua_settop(L, top);
	return done;
}

pod::LuaScript ext::lua::script(const std::string& path) {
	pod::LuaScript record;
	script(path, record);
	return record;
}

// While scripting is disabled the record stays untouched. Without a state it still gets its path,
// but an empty environment, which run then skips.
void ext::lua::script(const std::string& path, pod::LuaScript& record) {
	if (!enabled) return;
	Lock lock = state.lock();
	lua_State* L = state.get();
	record.file = path;
	record.env = L ? Table::environment(L) : Table();
}

// Picks one part of a qualified name, counting from the end for a negative index:
// "pod::Transform<>" with -1 has 2 parts, so part 1, "Transform<>", is taken and becomes
// "Transform". Index -3 would give -1 and throws.
std::string ext::lua::sanitize(const std::string& name, int index) {
	const auto parts = zy::string::split(name, "::");
	const auto count = static_cast<long long>(parts.size());
	const long long at = index < 0 ? count + index : index;
	if (at < 0 || at >= count) throw std::out_of_range("no part " + std::to_string(index) + " in the type name " + name);
	return zy::string::replace(parts[static_cast<std::size_t>(at)], "<>", "");
}

ext::lua::Table ext::lua::createTable() {
	Lock lock = state.lock();
	lua_State* L = state.get();
	return L ? Table::create(L) : Table();
}

bool ext::lua::decodeOnto(lua_State* L, std::string_view text, std::string& error) {
	lua_getglobal(L, "json");
	if (!lua_istable(L, -1)) {
		lua_pop(L, 1);
		error = "json.decode: there is no json module";
		return false;
	}
	lua_getfield(L, -1, "decode");
	// Only the function may lie below its argument; the json table would otherwise stay on the
	// stack under the result.
	lua_remove(L, -2);
	lua_pushlstring(L, text.data(), text.size());
	return call(L, 1, 1, error);
}

// The optional holds a table object in every case: an invalid one without a state or when the JSON
// is not a table, a new empty one after a logged decoding error.
std::optional<ext::lua::Table> ext::lua::decode(const std::string& text) {
	Lock lock = state.lock();
	lua_State* L = state.get();
	if (!L) return Table();
	std::string error;
	if (!decodeOnto(L, text, error)) {
		ZY_LOG_LINES("ERROR", "{}", error);
		return Table::create(L);
	}
	// The Table takes its own registry reference, so the value survives the pop.
	Table table(L, -1);
	lua_pop(L, 1);
	return table;
}

// An encoding failure is logged and yields an empty JSON object, so the caller sees neither an
// exception nor an empty optional.
std::optional<std::string> ext::lua::encode(const Table& table) {
	Lock lock = table.lock();
	try {
		return ext::json::encode(table);
	} catch (const std::exception& error) {
		ZY_LOG_LINES("ERROR", "{}", error.what());
		return std::string("{}");
	}
}
