/*
 * Runs real Lua states to pin down how code gets in and how failures get out: which libraries a
 * state opens, and how loading, calling and protecting report trouble as a false result plus text
 * in a string. Chunks are loaded onto the stack and then called from it. The repeated checks for
 * an empty stack hold the rule that a failure leaves nothing behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <lua.hpp>

#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/bind/state.h>

using ::testing::HasSubstr;

TEST(LuaState, OpensTheChosenLibrariesWithoutNativeLoaders) {
	ext::lua::State state;
	lua_State* L = state.get();
	lua_getglobal(L, "string");
	EXPECT_TRUE(lua_isnil(L, -1)) << "nothing is open before it is asked for";
	lua_pop(L, 1);

	std::string error;
	ASSERT_TRUE(state.openLibraries(error)) << error;
	std::string report;
	// A library counts when it is a global or in package.loaded, because LuaJIT's ffi sets no
	// global.
	ASSERT_TRUE(ext::lua::loadText(L, R"(
		local present = {}
		for _, name in ipairs({"string", "table", "math", "package", "ffi", "jit", "os", "io", "debug", "bit"}) do
			present[#present + 1] = name .. "=" .. tostring(_G[name] ~= nil or package.loaded[name] ~= nil)
		end
		return table.concat(present, " ") .. " loadlib=" .. tostring(package.loadlib) .. " loaders=" .. #package.loaders
	)", error)) << error;
	ASSERT_TRUE(ext::lua::call(L, 0, 1, error)) << error;
	// Stock Lua 5.1 has four package loaders, two of them for C modules; two remain here.
	EXPECT_STREQ(lua_tostring(L, -1),
		"string=true table=true math=true package=true ffi=true jit=true os=false io=false debug=false bit=false loadlib=nil loaders=2");
	lua_pop(L, 1);
	EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaState, ProtectedCallsReportTracebacksExceptionsAndRefuseBytecode) {
	ext::lua::State state;
	lua_State* L = state.get();
	std::string error;
	ASSERT_TRUE(state.openLibraries(error)) << error;

	ASSERT_TRUE(ext::lua::loadText(L, "local function inner() error('deep') end\ninner()", error));
	EXPECT_FALSE(ext::lua::call(L, 0, 0, error));
	EXPECT_THAT(error, HasSubstr(":1: deep"));
	EXPECT_THAT(error, HasSubstr("stack traceback:"));
	EXPECT_THAT(error, HasSubstr("in function 'inner'"));
	EXPECT_EQ(lua_gettop(L), 0);

	ASSERT_TRUE(ext::lua::loadText(L, "error({})", error));
	EXPECT_FALSE(ext::lua::call(L, 0, 0, error));
	EXPECT_THAT(error, HasSubstr("(error object is a table value)"));

	EXPECT_FALSE(ext::lua::protect(L, [](lua_State*) { throw std::runtime_error("thrown in C++"); }, error));
	EXPECT_THAT(error, HasSubstr("thrown in C++"));
	EXPECT_FALSE(ext::lua::protect(L, [](lua_State* L) { luaL_error(L, "raised in Lua"); }, error));
	EXPECT_THAT(error, HasSubstr("raised in Lua"));
	// What the function pushes is dropped even on success, so the stack is empty below.
	EXPECT_TRUE(ext::lua::protect(L, [](lua_State* L) { lua_pushinteger(L, 1); }, error));
	EXPECT_EQ(lua_gettop(L), 0);

	// Precompiled chunks are never loaded: nothing checks that their bytecode is sound.
	ASSERT_TRUE(ext::lua::loadText(L, "return string.dump(function() return 1 end)", error));
	ASSERT_TRUE(ext::lua::call(L, 0, 1, error));
	std::size_t length = 0;
	// Bytecode may hold zero bytes, so its length is needed, and the copy must come before the
	// pop, after which the string may be collected.
	const char* bytes = lua_tolstring(L, -1, &length);
	const std::string bytecode(bytes, length);
	lua_pop(L, 1);
	EXPECT_FALSE(ext::lua::loadText(L, bytecode, error));
	EXPECT_THAT(error, HasSubstr("attempt to load chunk with wrong mode"));
	EXPECT_EQ(lua_gettop(L), 0);

	// At 508 characters a name is kept whole; with one more it is cut to 508 and dots are added.
	EXPECT_EQ(ext::lua::chunkName(std::string(508, 'a')), std::string(508, 'a'));
	EXPECT_EQ(ext::lua::chunkName(std::string(509, 'a')), std::string(508, 'a') + "...");
}
