/*
 * Reads and checks the arguments of functions called from scripts. A bad argument raises a Lua
 * error, which does not return, so the code after a check runs only for accepted values.
 */
#include <zy/ext/lua/bind/stack.h>

#include <cmath>
#include <limits>

#include <lua.hpp>

int ext::lua::stack::raise(lua_State* L, std::string_view message) {
	lua_pushlstring(L, message.data(), message.size());
	return lua_error(L);
}

int ext::lua::stack::argumentError(lua_State* L, int index, const char* message) {
	return luaL_argerror(L, index, message);
}

double ext::lua::stack::number(lua_State* L, int index) {
	if (lua_type(L, index) != LUA_TNUMBER) argumentError(L, index, "not a numeric type");
	return lua_tonumber(L, index);
}

std::int64_t ext::lua::stack::integer(lua_State* L, int index) {
	// NaN stands in for anything that is not a number, so one test refuses wrong types, infinities
	// and fractions: 3.0 gives 3, 3.5 is refused.
	const double value = lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : std::nan("");
	if (!std::isfinite(value) || std::trunc(value) != value) argumentError(L, index, "not a numeric type or numeric string");
	return truncate(value);
}

std::string ext::lua::stack::text(lua_State* L, int index) {
	std::size_t length = 0;
	const int type = lua_type(L, index);
	// For a number, lua_tolstring turns the stack slot itself into a string.
	const char* characters = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, index, &length) : nullptr;
	if (!characters) argumentError(L, index, "not a string");
	return std::string(characters, length);
}

// Only nil, false and a missing argument are false; 0 and an empty string are true.
bool ext::lua::stack::boolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

void ext::lua::stack::table(lua_State* L, int index) {
	if (!lua_istable(L, index)) argumentError(L, index, "not a table");
}

std::int64_t ext::lua::stack::truncate(double number) {
	if (std::isnan(number)) return 0;
	constexpr double limit = 9223372036854775808.0; // 2^63
	// 2^63 is one past the largest result, while -2^63 fits, hence the uneven comparisons. Casting
	// a number out of range would be undefined.
	if (number >= limit) return std::numeric_limits<std::int64_t>::max();
	if (number < -limit) return std::numeric_limits<std::int64_t>::min();
	return static_cast<std::int64_t>(number);
}

void ext::lua::stack::push(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }
