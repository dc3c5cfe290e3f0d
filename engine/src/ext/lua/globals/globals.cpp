#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/utils/io/log.h>

#include <string>

#include "../runtime.h"
#include "globals.h"

namespace {
	struct GlobalTable {
		const char* name;
		const luaL_Reg* functions;
		// The json table comes from the module of that name; the engine never makes it.
		bool made;
	};

	// In this order; each is filled on its own, so one that fails leaves the others working.
	constexpr GlobalTable globalTables[] = {
		{"hooks", ext::lua::globals::hooks, true}, {"entities", ext::lua::globals::entities, true},
		{"string", ext::lua::globals::string, true}, {"io", ext::lua::globals::io, true},
		{"math", ext::lua::globals::math, true}, {"time", ext::lua::globals::time, true},
		{"json", ext::lua::globals::json, false}, {"window", ext::lua::globals::window, true},
		{"os", ext::lua::globals::os, true}, {"inputs", ext::lua::globals::inputs, true},
	};

	// False when a table the engine does not make is missing.
	bool fillTable(lua_State* L, const GlobalTable& global) {
		lua_getglobal(L, global.name);
		if (!lua_istable(L, -1)) {
			if (!global.made) {
				if (lua_isnil(L, -1)) return false;
				ext::lua::stack::raise(L, std::string("the global ") + global.name + " is a " + luaL_typename(L, -1) + ", not a table");
			}
			lua_pop(L, 1);
			lua_newtable(L);
			lua_pushvalue(L, -1);
			lua_setglobal(L, global.name);
		}
		for (const luaL_Reg* function = global.functions; function->name; ++function) {
			lua_pushcfunction(L, function->func);
			lua_setfield(L, -2, function->name);
		}
		lua_pop(L, 1);
		return true;
	}
}

void ext::lua::fillGlobals(lua_State* L) {
	for (const GlobalTable& global : globalTables) {
		std::string error;
		bool present = true;
		if (!protect(L, [&](lua_State* L) { present = fillTable(L, global); }, error))
			ZY_LOG_LINES("ERROR", "Failed to fill the script table {}: {}", global.name, error);
		// A set-up without a JSON module has scripts without JSON, which is not the engine's fault.
		else if (!present)
			ZY_LOG_WARNING("Scripts have no {} functions: no module named \"{}\" is configured in engine.ext.lua.modules", global.name, global.name);
	}
}
