/*
 * Wraps Lua tables as references; a slot that holds anything else is passed on with a null state.
 */
#include <zy/ext/lua/bind/table.h>

#include <lua.hpp>

namespace {
	bool holdsTable(lua_State* L, int index) { return L && lua_istable(L, index); }
}

ext::lua::Table::Table(lua_State* L, int index) : Reference(holdsTable(L, index) ? L : nullptr, index) {}

ext::lua::Table ext::lua::Table::create(lua_State* L) {
	lua_newtable(L);
	Table table(L, -1);
	lua_pop(L, 1);
	return table;
}

ext::lua::Table ext::lua::Table::environment(lua_State* L) {
	lua_newtable(L);
	lua_createtable(L, 0, 1);
	// Names missing from the new table are read from the globals, while assignments stay in it.
	lua_pushvalue(L, LUA_GLOBALSINDEX);
	lua_setfield(L, -2, "__index");
	lua_setmetatable(L, -2);
	Table table(L, -1);
	lua_pop(L, 1);
	return table;
}
