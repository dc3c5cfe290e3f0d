#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

struct lua_State;

// Reading arguments of functions that scripts call, strictly: a value of the wrong kind raises
// a Lua error in the calling script, whose run reports it. Functions bound for scripts are plain
// lua_CFunctions built from these.
namespace ext::lua::stack {
	// Raises `message` as a Lua error; never returns (the int is for `return raise(...)`).
	int raise(lua_State* L, std::string_view message);
	// Raises "bad argument #<index> to '<function>' (<message>)".
	int argumentError(lua_State* L, int index, const char* message);

	// A Lua number; anything else raises "not a numeric type".
	double number(lua_State* L, int index);
	// A Lua number with an integral value; anything else raises "not a numeric type or numeric string".
	std::int64_t integer(lua_State* L, int index);
	// A string (a number is taken as its text); anything else raises "not a string".
	std::string text(lua_State* L, int index);
	// Any value, by Lua truthiness (nil and false are false).
	bool boolean(lua_State* L, int index);
	// A table; anything else raises "not a table".
	void table(lua_State* L, int index);

	// A Lua number as a signed 64-bit integer: truncated, saturated at the limits, NaN as 0.
	std::int64_t truncate(double number);

	void push(lua_State* L, std::string_view text);

	// Runs the body of a bound function: a C++ exception it throws is raised as a Lua error with
	// its text (a protected call would otherwise only see "C++ exception"). Lua errors pass through.
	template <typename Body>
	auto guard(lua_State* L, Body&& body) -> decltype(body()) {
		std::string failure;
		try {
			return body();
		} catch (const std::exception& exception) {
			failure = exception.what();
		}
		raise(L, failure);
		__builtin_unreachable();
	}
}
