/*
 * Encodes a script table with the script state's own json.encode. The lookup and the call both run
 * inside a protected call, so a missing function or a script error becomes a C++ exception here.
 * The table's lock is held throughout.
 */
#include <zy/ext/json/encoding.h>

#include <stdexcept>

#include <lua.hpp>

#include <zy/ext/lua/bind/table.h>

namespace {
	// Runs inside a protected call: json.encode(table), keeping its first result.
	int callEncode(lua_State* state) {
		lua_getglobal(state, "json");
		lua_getfield(state, -1, "encode");
		lua_pushvalue(state, 1);
		lua_call(state, 1, 1);
		return 1;
	}
}

std::string ext::json::encode(const ext::lua::Table& table) {
	ext::lua::Lock lock = table.lock();
	lua_State* state = table.state();
	if (!state) throw std::runtime_error("json.encode: not a table");
	if (!lua_checkstack(state, 4)) throw std::runtime_error("json.encode: script stack exhausted");
	// Each way out after the call returns the stack to this height.
	const int top = lua_gettop(state);
	lua_pushcfunction(state, callEncode);
	table.push();
	std::string failure;
	if (lua_pcall(state, 1, 1, 0) != 0) {
		const char* message = lua_tostring(state, -1);
		failure = std::string("json.encode failed: ") + (message ? message : "unknown error");
	} else if (lua_type(state, -1) != LUA_TSTRING) {
		failure = std::string("json.encode returned ") + lua_typename(state, lua_type(state, -1)) + " instead of a string";
	}
	if (!failure.empty()) {
		lua_settop(state, top);
		throw std::runtime_error(failure);
	}
	std::size_t length = 0;
	const char* text = lua_tolstring(state, -1, &length);
	// Copied with its length, so embedded zeros survive, and before the stack is cut, after which
	// the collector may free the text.
	std::string result(text, length);
	lua_settop(state, top);
	return result;
}
