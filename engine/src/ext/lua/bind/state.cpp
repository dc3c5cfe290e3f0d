#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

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

	// The library's own file loads (package.loaders[2], dofile, loadfile) open a name as it stands,
	// so a FIFO blocks the frame and a name or a link leads anywhere, and its search paths name the
	// system's folders. These go through the engine's file layer instead, every name resolved
	// under the data root as the engine's own names are; text chunks only.

	// Loads the file's chunk onto the stack; false with the reason on the stack.
	bool loadScriptFile(lua_State* L, const char* name) {
		std::string error;
		if (ext::lua::loadFile(L, name, error)) return true;
		lua_pushlstring(L, error.data(), error.size());
		return false;
	}

	// The first file along `templates` (";"-separated, "?" standing for `name` with each
	// `separator` made `replacement`) that exists, each candidate resolved under the data root
	// (one refused there is skipped, with its WARNING); "" with the names tried in `tried`.
	std::string searchFile(const std::string& name, const std::string& templates, const std::string& separator, const std::string& replacement, std::string& tried) {
		std::string module = name;
		if (!separator.empty())
			for (auto at = module.find(separator); at != std::string::npos; at = module.find(separator, at + replacement.size()))
				module.replace(at, separator.size(), replacement);
		for (std::size_t start = 0; start <= templates.size();) {
			const std::size_t end = std::min(templates.find(';', start), templates.size());
			std::string file = templates.substr(start, end - start);
			start = end + 1;
			if (file.empty()) continue;
			for (auto at = file.find('?'); at != std::string::npos; at = file.find('?', at + module.size())) file.replace(at, 1, module);
			const std::string path = zy::io::resolveURI(file, "");
			if (path.empty()) tried += "\n\tno file '" + file + "' (the name is refused)";
			else if (zy::io::missing(path)) tried += "\n\tno file '" + path + "'";
			else return path;
		}
		return "";
	}

	// package.loaders[2]: the module's file along package.path (dots in the name made slashes).
	// The package table is the first upvalue.
	int searchModuleFile(lua_State* L) {
		const char* name = luaL_checkstring(L, 1);
		lua_getfield(L, lua_upvalueindex(1), "path");
		const char* templates = lua_tostring(L, -1);
		if (!templates) return luaL_error(L, "'package.path' must be a string");
		{
			std::string tried;
			const std::string file = searchFile(name, templates, ".", "/", tried);
			if (file.empty()) {
				lua_pushlstring(L, tried.data(), tried.size());
				return 1;
			}
			std::string error;
			if (ext::lua::loadFile(L, file, error)) return 1;
			lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, file.c_str(), error.c_str());
		}
		// Raised once the texts above are gone.
		return lua_error(L);
	}

	// package.searchpath(name, path [, separator [, replacement]]): the file's name, or nil and the
	// names tried; it looks only inside the data root, as the searcher does.
	int searchPath(lua_State* L) {
		const char* name = luaL_checkstring(L, 1);
		const char* templates = luaL_checkstring(L, 2);
		const char* separator = luaL_optstring(L, 3, ".");
		const char* replacement = luaL_optstring(L, 4, "/");
		std::string tried;
		const std::string file = searchFile(name, templates, separator, replacement, tried);
		if (!file.empty()) {
			lua_pushlstring(L, file.data(), file.size());
			return 1;
		}
		lua_pushnil(L);
		lua_pushlstring(L, tried.data(), tried.size());
		return 2;
	}

	// Where require looks for a module: the data root's scripts folder only (never the system's
	// folders, nor those LUA_PATH names).
	std::string scriptSearchPath() {
		const std::string folder = zy::io::sanitize(zy::io::dataRoot() + "/scripts/", "");
		return folder + "?.lua;" + folder + "?/init.lua";
	}

	// loadfile(name [, mode [, env]]): the chunk, or nil and the reason. Standard input, which the
	// library reads without a name, is not waited on.
	int loadFileChunk(lua_State* L) {
		const char* path = luaL_optstring(L, 1, nullptr);
		if (!path) {
			lua_pushnil(L);
			lua_pushliteral(L, "scripts are not read from standard input");
			return 2;
		}
		if (!loadScriptFile(L, path)) {
			lua_pushnil(L);
			lua_insert(L, -2);
			return 2;
		}
		if (!lua_isnoneornil(L, 3)) {
			lua_pushvalue(L, 3);
			lua_setfenv(L, -2);
		}
		return 1;
	}

	// dofile(name): runs the chunk and returns what it returns; its errors go on to the caller.
	int runFileChunk(lua_State* L) {
		const char* path = luaL_optstring(L, 1, nullptr);
		if (!path) return luaL_error(L, "scripts are not read from standard input");
		const int base = lua_gettop(L);
		if (!loadScriptFile(L, path)) return lua_error(L);
		lua_call(L, 0, LUA_MULTRET);
		return lua_gettop(L) - base;
	}

	// load(chunk [, name [, mode [, env]]]) and loadstring: the library's own, but a chunk is never
	// taken as bytecode, which nothing checks is sound: "b" is struck from the mode asked for ("t"
	// when none is), so a binary chunk is refused as under mode "t". The library's function is
	// the first upvalue.
	int loadTextChunk(lua_State* L) {
		lua_settop(L, std::max(lua_gettop(L), 4));
		{
			std::string mode = luaL_optstring(L, 3, "t");
			std::erase(mode, 'b');
			lua_pushlstring(L, mode.data(), mode.size());
			lua_replace(L, 3);
		}
		// Called once the text above is gone: its argument errors go on to the caller.
		lua_pushvalue(L, lua_upvalueindex(1));
		lua_insert(L, 1);
		lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
		return lua_gettop(L);
	}

	void wrapTextOnly(lua_State* L, const char* name) {
		lua_getglobal(L, name);
		lua_pushcclosure(L, loadTextChunk, 1);
		lua_setglobal(L, name);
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
		// Keep the preload and Lua-file searchers (the latter reading through the file layer); drop
		// those that load shared objects, and their path.
		lua_getglobal(L, LUA_LOADLIBNAME);
		lua_pushnil(L);
		lua_setfield(L, -2, "loadlib");
		lua_pushliteral(L, "");
		lua_setfield(L, -2, "cpath");
		lua_pushstring(L, scriptSearchPath().c_str());
		lua_setfield(L, -2, "path");
		lua_pushcfunction(L, searchPath);
		lua_setfield(L, -2, "searchpath");
		lua_getfield(L, -1, "loaders");
		if (lua_istable(L, -1)) {
			for (int i = static_cast<int>(lua_objlen(L, -1)); i > 2; --i) {
				lua_pushnil(L);
				lua_rawseti(L, -2, i);
			}
			lua_pushvalue(L, -2);
			lua_pushcclosure(L, searchModuleFile, 1);
			lua_rawseti(L, -2, 2);
		}
		lua_pop(L, 2);
		lua_pushcfunction(L, loadFileChunk);
		lua_setglobal(L, "loadfile");
		lua_pushcfunction(L, runFileChunk);
		lua_setglobal(L, "dofile");
		wrapTextOnly(L, "load");
		wrapTextOnly(L, "loadstring");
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
