#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/call.h>

#include <atomic>
#include <cstdint>

#include <lua.hpp>

namespace {
	// Registry key of the anchor's address; its own address is the key.
	const char anchorRegistryKey = 0;

	// Moves on whenever a state opens or closes, so that no thread trusts the anchor it
	// remembered for a state that has gone (its address may be taken again).
	std::atomic<std::uint64_t> stateGeneration{0};

	// Only main threads and call threads (which live as long as their state) are remembered: a
	// coroutine's address may be taken again by a coroutine of another state without any state
	// opening or closing.
	struct RememberedAnchor {
		lua_State* thread = nullptr;
		std::uint64_t generation = 0;
		ext::lua::Anchor* anchor = nullptr;
	};
	// The library is loaded with the program, never opened later: its thread-locals can be reached directly.
	__attribute__((tls_model("initial-exec"))) thread_local RememberedAnchor rememberedAnchor;

	// The call thread's stack must keep its handler: resumed as a coroutine, it would run the
	// handler as its body and lose it. So scripts never get hold of it: coroutine.running()
	// answers there as on the main thread, where phase functions used to run.
	int runningCoroutine(lua_State* L) {
		const bool main = lua_pushthread(L) == 1;
		const ext::lua::Anchor* anchor = main ? nullptr : ext::lua::anchorOf(L);
		if (main || (anchor && anchor->calls == L)) {
			lua_pop(L, 1);
			lua_pushnil(L);
		}
		return 1;
	}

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
		lua_getglobal(L, LUA_COLIBNAME);
		lua_pushcfunction(L, runningCoroutine);
		lua_setfield(L, -2, "running");
		lua_pop(L, 1);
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
	lua_pushcfunction(L, ext::lua::traceback);
	m_anchor->traceback = luaL_ref(L, LUA_REGISTRYINDEX);
	m_anchor->calls = lua_newthread(L);
	m_anchor->callsSlot = luaL_ref(L, LUA_REGISTRYINDEX);
	lua_rawgeti(m_anchor->calls, LUA_REGISTRYINDEX, m_anchor->traceback);
	++stateGeneration;
	m_anchor->state.store(L);
}

void ext::lua::State::close() {
	if (!m_anchor) return;
	Lock lock(m_anchor->mutex);
	if (lua_State* L = m_anchor->state.exchange(nullptr)) lua_close(L);
	++stateGeneration;
	m_anchor->metatables.clear();
	m_anchor->lastType = 0;
	m_anchor->calls = nullptr;
	m_anchor->callsSlot = LUA_NOREF;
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
	const std::uint64_t generation = stateGeneration.load(std::memory_order_acquire);
	RememberedAnchor& remembered = rememberedAnchor;
	if (remembered.thread == L && remembered.generation == generation) return remembered.anchor;
	lua_pushlightuserdata(L, const_cast<char*>(&anchorRegistryKey));
	lua_rawget(L, LUA_REGISTRYINDEX);
	auto* anchor = static_cast<Anchor*>(lua_touserdata(L, -1));
	lua_pop(L, 1);
	if (anchor && (anchor->state.load(std::memory_order_relaxed) == L || anchor->calls == L)) remembered = {L, generation, anchor};
	return anchor;
}
