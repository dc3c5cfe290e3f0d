#pragma once

#include <lua.hpp>

// The functions of the global script tables, by table; each list ends with {nullptr, nullptr}.
namespace ext::lua::globals {
	extern const luaL_Reg hooks[];
	extern const luaL_Reg entities[];
	extern const luaL_Reg string[];
	extern const luaL_Reg io[];
	extern const luaL_Reg math[];
	extern const luaL_Reg time[];
	extern const luaL_Reg json[];
	extern const luaL_Reg window[];
	extern const luaL_Reg os[];
	extern const luaL_Reg inputs[];
}
