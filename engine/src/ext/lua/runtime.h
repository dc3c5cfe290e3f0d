#pragma once

#include <string>
#include <string_view>

struct lua_State;

// What the script runtime's own sources share.
namespace ext::lua {
	// Pushes the first result of json.decode(text); false with the reason in `error` and nothing pushed.
	bool decodeOnto(lua_State* L, std::string_view text, std::string& error);
	// Fills the global script tables, each on its own: a table that fails is logged and skipped.
	void fillGlobals(lua_State* L);
}
