/*
 * Exercises C++ handles that keep Lua values alive through slots in the registry, counting those
 * slots to show that copies, moves and resets balance. A handle also has to notice that its state
 * has closed or been reset, and then act as empty. The last test uses such a table as the
 * environment of a loaded chunk.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <zy/ext/lua/bind/reference.h>
#include <zy/ext/lua/bind/table.h>

#include "../fixture.h"

TEST(LuaReference, CopiesTakeTheirOwnSlotAndEveryOneIsReleased) {
	ext::lua::State state;
	lua_State* L = state.get();
	const int before = zy::test::registrySlotsInUse(L);

	lua_pushinteger(L, 3);
	EXPECT_FALSE(ext::lua::Table(L, -1).valid()) << "a table handle holds tables only";
	EXPECT_TRUE(ext::lua::Reference(L, -1).valid());
	lua_pop(L, 1);
	lua_pushnil(L);
	EXPECT_FALSE(ext::lua::Reference(L, -1).valid()) << "nil is no value";
	lua_pop(L, 1);

	ext::lua::Table copy;
	{
		lua_newtable(L);
		lua_pushboolean(L, 1);
		lua_setfield(L, -2, "kept");
		const ext::lua::Table original(L, -1);
		lua_pop(L, 1);
		copy = original;
		EXPECT_EQ(zy::test::registrySlotsInUse(L), before + 2);
		// Moving hands the slot over, and assigning back takes a new one. When the block ends,
		// original and moved give up theirs, so only the slot held by copy remains: before + 1.
		ext::lua::Table moved = std::move(copy);
		EXPECT_FALSE(copy.valid());
		copy = moved;
	}
	// Only copy still refers to the table, so this collection would free it if the slot did not
	// hold it.
	lua_gc(L, LUA_GCCOLLECT, 0);
	EXPECT_EQ(zy::test::registrySlotsInUse(L), before + 1);
	ASSERT_TRUE(copy.valid());
	EXPECT_EQ(copy.state(), L);
	copy.push(L);
	lua_getfield(L, -1, "kept");
	EXPECT_TRUE(lua_toboolean(L, -1));
	lua_pop(L, 2);
	EXPECT_EQ(lua_gettop(L), 0);
	copy.reset();
	EXPECT_EQ(zy::test::registrySlotsInUse(L), before);
}

TEST(LuaReference, OutlivingItsStateLeavesAnInertReference) {
	// Declared outside the block so that both are destroyed after the state they point into.
	ext::lua::Table table;
	ext::lua::Reference value;
	{
		ext::lua::State state;
		table = ext::lua::Table::create(state.get());
		lua_pushliteral(state.get(), "text");
		value = ext::lua::Reference(state.get(), -1);
		ASSERT_TRUE(table.valid() && value.valid());
	}
	// Copying, pushing and releasing now touch nothing (the sanitizers would see it).
	EXPECT_FALSE(table.valid());
	EXPECT_EQ(table.state(), nullptr);
	ext::lua::Table copy = table;
	EXPECT_FALSE(copy.valid());

	ext::lua::State other;
	table.push(other.get());
	EXPECT_TRUE(lua_isnil(other.get(), -1)) << "an inert reference pushes nil";
	table.push(); // onto no state at all
	EXPECT_EQ(lua_gettop(other.get()), 1);

	// A state that was reset is a new state: references into the old one go inert too.
	ext::lua::Table old = ext::lua::Table::create(other.get());
	other.reset();
	EXPECT_FALSE(old.valid());
}

TEST(LuaReference, EnvironmentsReadGlobalsAndKeepTheirOwnAssignments) {
	ext::lua::State state;
	lua_State* L = state.get();
	lua_pushinteger(L, 7);
	lua_setglobal(L, "shared");
	const auto environment = ext::lua::Table::environment(L);
	// Reading shared falls through to the global 7, so own becomes 8, while both assignments land
	// in the environment table.
	ASSERT_EQ(luaL_loadstring(L, "own = shared + 1; shared = 0"), 0);
	environment.push(L);
	lua_setfenv(L, -2);
	ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
	environment.push(L);
	lua_getfield(L, -1, "own");
	lua_getfield(L, -2, "shared");
	lua_getglobal(L, "shared");
	EXPECT_EQ(lua_tointeger(L, -3), 8);
	EXPECT_EQ(lua_tointeger(L, -2), 0);
	EXPECT_EQ(lua_tointeger(L, -1), 7) << "the global is untouched";
}
