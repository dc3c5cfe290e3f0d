#pragma once
// The engine's script state for the script benchmarks: started, with the engine's types bound,
// by whichever benchmark comes first in the run. The caller holds the state's lock.
#include <lua.hpp>

#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/io/path.h>

namespace bench {
	inline lua_State* startedLuaState() {
		lua_State* state = ext::lua::state.get();
		lua_getglobal(state, "Object");
		const bool ready = !lua_isnil(state, -1);
		lua_pop(state, 1);
		if (!ready) {
			zy::io::root = ZY_BENCH_SOURCE_DIR "/data/";
			ext::lua::modules = {{"json", "/json.lua"}};
			ext::lua::main = "";
			ext::lua::initialize();
		}
		return state;
	}
}
