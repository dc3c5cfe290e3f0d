#pragma once

#include <string>

#include <zy/ext/lua/bind/state.h>

#include <lua.hpp>

// Calls the engine makes in bulk (a bound phase of every entity, every frame). Made on the
// state's call thread while no other such call runs there: the handler already waits at its
// index 1, so only the function and its arguments are pushed, and nothing has to be popped
// after a success. A call nested in another one goes on the main thread with the handler pushed
// first. Push the function and the arguments onto `L` between begin and end; end makes the call,
// drops its results and leaves the stack as begin found it. The caller holds the lock of an open
// state throughout.
namespace ext::lua {
	struct BulkCall {
		lua_State* L;
		int handler;
		bool onCallThread;
	};

	BulkCall beginNestedBulkCall(Anchor& anchor);
	bool endNestedBulkCall(const BulkCall& call, int arguments, std::string& error);
	// The error value on top of the stack as text, popped.
	std::string popErrorMessage(lua_State* L);

	inline BulkCall beginBulkCall(Anchor& anchor) {
		if (anchor.calling == 0) return {anchor.calls, 1, true};
		return beginNestedBulkCall(anchor);
	}

	// False with the message in `error` when the call failed.
	inline bool endBulkCall(Anchor& anchor, const BulkCall& call, int arguments, std::string& error) {
		if (!call.onCallThread) return endNestedBulkCall(call, arguments, error);
		++anchor.calling;
		const int status = lua_pcall(call.L, arguments, 0, call.handler);
		--anchor.calling;
		if (status == 0) return true;
		error = popErrorMessage(call.L);
		return false;
	}
}
