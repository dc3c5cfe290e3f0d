/*
 * Gives scripts three getters that take no arguments and load their clock value afresh on each
 * call, so a script that keeps a result holds an old reading.
 */
#include <zy/utils/time/frame_clock.h>

#include "globals.h"

// The engine's frame clock, in seconds.
namespace binds::time {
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

const luaL_Reg ext::lua::globals::time[] = {
	{"current", binds::time::current}, {"previous", binds::time::previous}, {"delta", binds::time::delta}, {nullptr, nullptr},
};
