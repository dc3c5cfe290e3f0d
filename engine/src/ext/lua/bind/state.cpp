#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/call.h>

#include <lua.hpp>

namespace {
	// Registry key of the anchor's address; its own address is the key.
	const char anchorRegistryKey = 0;

	int openChosenLibraries(lua_State* L) {
		const struct {
			const char* name;
			lua_CFunction open;
		} libraries[] = {
			{"", luaopen_base}, {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
			{LUA_MATHLIBNAME, luaopen_math}, {LUA_STRLIBNAME, luaopen_string}, {"ffi", luaopen_ffi}, {"jit", luaopen_jit},
		};
		for (const auto& library : libraries) {
			lua_pushcfunction(L, library.open);
			lua_pushstring(L, library.name);
			lua_call(L, 1, 0);
		}
		// Keep the preload and Lua-file searchers; drop those that load shared objects.
		lua_getglobal(L, LUA_LOADLIBNAME);
		lua_pushnil(L);
		lua_setfield(L, -2, "loadlib");
		lua_getfield(L, -1, "loaders");
		if (lua_istable(L, -1)) {
			for (int i = static_cast<int>(lua_objlen(L, -1)); i > 2; --i) {
				lua_pushnil(L);
				lua_rawseti(L, -2, i);
			}
		}
		lua_pop(L, 2);
		return 0;
	}
}

ext::lua::State::State() { open(); }

ext::lua::State::~State() { close(); }

void ext::lua::State::open() {
	m_anchor = std::make_shared<Anchor>();
	lua_State* L = luaL_newstate();
	if (!L) return; // out of memory: every use sees a closed state
	lua_pushlightuserdata(L, const_cast<char*>(&anchorRegistryKey));
	lua_pushlightuserdata(L, m_anchor.get());
	lua_rawset(L, LUA_REGISTRYINDEX);
	m_anchor->state.store(L);
}

void ext::lua::State::close() {
	if (!m_anchor) return;
	Lock lock(m_anchor->mutex);
	if (lua_State* L = m_anchor->state.exchange(nullptr)) lua_close(L);
	m_anchor->metatables.clear();
}

void ext::lua::State::reset() {
	close();
	open();
}

bool ext::lua::State::openLibraries(std::string& error) {
	Lock guard = lock();
	lua_State* L = get();
	if (!L) {
		error = "the script state is closed";
		return false;
	}
	lua_pushcfunction(L, openChosenLibraries);
	return ext::lua::call(L, 0, 0, error);
}

ext::lua::Anchor* ext::lua::anchorOf(lua_State* L) {
	lua_pushlightuserdata(L, const_cast<char*>(&anchorRegistryKey));
	lua_rawget(L, LUA_REGISTRYINDEX);
	auto* anchor = static_cast<Anchor*>(lua_touserdata(L, -1));
	lua_pop(L, 1);
	return anchor;
}
