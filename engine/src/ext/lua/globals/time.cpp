#include <zy/utils/time/frame_clock.h>

#include "globals.h"

// The engine's frame clock, in seconds.
namespace {
	int current(lua_State* L) {
		lua_pushnumber(L, zy::time::current.load());
		return 1;
	}

	int previous(lua_State* L) {
		lua_pushnumber(L, zy::time::previous.load());
		return 1;
	}

	int delta(lua_State* L) {
		lua_pushnumber(L, zy::time::delta.load());
		return 1;
	}
}

const luaL_Reg ext::lua::globals::time[] = {{"current", current}, {"previous", previous}, {"delta", delta}, {nullptr, nullptr}};
