/*
 * Checks that a table handle refuses a value that is not a table, keeps its table through copies
 * and a collection, and gives it up before the state closes.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <zy/ext/lua/table.h>

TEST(LuaTable, HandlesKeepTheirTableAlive) {
	lua_State* state = luaL_newstate();
	lua_pushinteger(state, 3);
	EXPECT_FALSE(ext::lua::Table(state, -1).valid());
	lua_pop(state, 1);

	ext::lua::Table copy;
	{
		lua_newtable(state);
		lua_pushboolean(state, 1);
		lua_setfield(state, -2, "kept");
		const ext::lua::Table original(state, -1);
		lua_pop(state, 1);
		copy = original;
		ext::lua::Table moved = std::move(copy);
		EXPECT_FALSE(copy.valid());
		// The move emptied copy, so it takes a reference again here, one that outlasts both
		// original and moved.
		copy = moved;
	}
	lua_gc(state, LUA_GCCOLLECT, 0);
	ASSERT_TRUE(copy.valid());
	EXPECT_EQ(copy.state(), state);
	copy.push();
	lua_getfield(state, -1, "kept");
	EXPECT_TRUE(lua_toboolean(state, -1));
	lua_pop(state, 2);
	EXPECT_EQ(lua_gettop(state), 0);
	copy = ext::lua::Table(); // released before the state closes
	lua_close(state);
}
