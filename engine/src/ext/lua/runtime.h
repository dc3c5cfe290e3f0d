#pragma once

#include <string>
#include <string_view>

#include <zy/ext/lua/bind/reference.h>
#include <zy/utils/userdata/pointered.h>

struct lua_State;

// What the script runtime's own sources share.
namespace ext::lua {
	// Pushes the first result of json.decode(text); false with the reason in `error` and nothing pushed.
	bool decodeOnto(lua_State* L, std::string_view text, std::string& error);
	// Fills the global script tables, each on its own: a table that fails is logged and skipped.
	void fillGlobals(lua_State* L);

	// Raises the Lua error of a hook call refused for nesting too deep (`zy::Hooks::maxDepth`),
	// which the calling script may catch; never returns.
	int refusedHookCall(lua_State* L, const std::string& name);

	// Where the errors of a script hook handler go: the log (handlers added by scripts through
	// the hooks table) or the terminal (handlers of entities).
	enum class HandlerErrors { LOG, TERMINAL };
	// Calls a script handler with the payload decoded into a table; a payload the json module
	// cannot decode logs an ERROR and skips the handler.
	zy::PointeredUserdata deliverJson(const std::string& name, const Reference& callback, const zy::PointeredUserdata& payload, HandlerErrors errors);
}
