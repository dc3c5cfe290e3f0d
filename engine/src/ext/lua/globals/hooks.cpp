#include <zy/engine/object/hooks.h>
#include <zy/ext/json/json.h>
#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/bind/reference.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/table.h>
#include <zy/utils/io/iostream.h>
#include <zy/utils/io/log.h>
#include <zy/utils/serialize/serializer.h>

#include <memory>

#include "../runtime.h"
#include "globals.h"

// The functions of the global table hooks.
namespace binds::hooks {
	using ext::lua::stack::guard;

	int add(lua_State* L) {
		const std::string name = ext::lua::stack::text(L, 1);
		luaL_checktype(L, 2, LUA_TFUNCTION);
		// Shared, so that copies of the handler's closure never take the script state's lock; the
		// reference is released with the last of them.
		auto callback = std::make_shared<const ext::lua::Reference>(L, 2);
		return guard(L, [&] {
			// Kept until every hook is removed at shutdown: the handler's uid is not handed out.
			zy::hooks.addHook(name, [name, callback](const zy::PointeredUserdata& payload) { return ext::lua::deliverJson(name, *callback, payload, ext::lua::HandlerErrors::LOG); },
				pod::Hook::Type{zy::typeKey<ext::json::Value>(), sizeof(ext::json::Value)});
			return 0;
		});
	}

	int call(lua_State* L) {
		const std::string name = ext::lua::stack::text(L, 1);
		ext::lua::stack::table(L, 2);
		const ext::lua::Table table(L, 2);
		const bool refused = guard(L, [&] {
			const ext::json::Value payload = zy::Serializer(table);
			const zy::Hooks::RefusalWatch watch;
			zy::hooks.call(name, payload);
			return watch.refused();
		});
		return refused ? ext::lua::refusedHookCall(L, name) : 0;
	}
}

int ext::lua::refusedHookCall(lua_State* L, const std::string& name) {
	return stack::raise(L, fmt::format("hook {} was not called: hook calls are nested {} deep", name, zy::Hooks::maxDepth));
}

// What a script handler receives: the payload's JSON text, decoded by the json module. A
// payload of another type reads as null. Runs on whichever thread called the hook.
zy::PointeredUserdata ext::lua::deliverJson(const std::string& name, const Reference& callback, const zy::PointeredUserdata& payload, HandlerErrors errors) {
	const bool json = zy::pointeredUserdata::fits<ext::json::Value>(payload.data(), true);
	// Text that is not UTF-8 is replaced rather than thrown about in the caller's thread.
	const std::string text = json ? zy::pointeredUserdata::get<ext::json::Value>(payload.data(), false).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
		: std::string("null");

	Lock lock = callback.lock();
	lua_State* L = callback.state();
	if (!L) return {};
	const int top = lua_gettop(L);
	std::string error;
	// No script waits on the other side of a hook the engine called: a payload the module
	// cannot decode is reported here and the handler is skipped.
	if (!decodeOnto(L, text, error)) {
		ZY_LOG_LINES("ERROR", "Hook {}: the script handler was skipped: {}", name, error);
		return {};
	}
	callback.push(L);
	lua_insert(L, -2);
	if (!call(L, 1, 0, error)) {
		if (errors == HandlerErrors::TERMINAL) zy::iostream << error << "\n";
		else ZY_LOG_LINES("ERROR", "{}", error);
	}
	lua_settop(L, top);
	return {};
}

const luaL_Reg ext::lua::globals::hooks[] = {{"add", binds::hooks::add}, {"call", binds::hooks::call}, {nullptr, nullptr}};
