#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/bind/state.h>

#include "bulk_call.h"

#include <zy/utils/io/file.h>
#include <zy/utils/io/path.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <unistd.h>

#include <lua.hpp>

namespace {
	void pushTraceback(lua_State* L) {
		const ext::lua::Anchor* anchor = ext::lua::anchorOf(L);
		if (anchor) lua_rawgeti(L, LUA_REGISTRYINDEX, anchor->traceback);
		else lua_pushcfunction(L, ext::lua::traceback);
	}

	struct ProtectedBody {
		const std::function<void(lua_State*)>* body;
		std::string failure;
	};

	int runProtectedBody(lua_State* L) {
		auto* context = static_cast<ProtectedBody*>(lua_touserdata(L, 1));
		lua_remove(L, 1);
		try {
			(*context->body)(L);
			return 0;
		} catch (const std::exception& exception) {
			context->failure = exception.what();
		}
		// Raised outside the handler: C++ exceptions reaching a protected call lose their text.
		lua_pushlstring(L, context->failure.data(), context->failure.size());
		return lua_error(L);
	}

	// The whole file, read through the file layer like every other read: links out of the data
	// root, FIFOs, devices and files past the bound on a file read whole are refused (and logged)
	// there. A missing file is left to the caller to report (or not, for scripts run without
	// reporting). An empty file is a script too.
	bool readScriptFile(const std::string& path, std::string& text) {
		if (zy::io::missing(path)) return false;
		return zy::io::readPlain(path, text);
	}

	int chunkLoadStatus(lua_State* L, int status, std::string& error) {
		if (status != 0) error = ext::lua::popErrorMessage(L);
		return status;
	}
}

std::string ext::lua::popErrorMessage(lua_State* L) {
	std::size_t length = 0;
	const char* text = lua_tolstring(L, -1, &length);
	std::string message = text ? std::string(text, length) : std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
	lua_pop(L, 1);
	return message;
}

int ext::lua::traceback(lua_State* L) {
	const char* message = lua_tostring(L, 1);
	if (!message) {
		// An error object that is not text: its own __tostring when it has one.
		if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) return 1;
		message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
	}
	luaL_traceback(L, L, message, 1);
	return 1;
}

bool ext::lua::call(lua_State* L, int arguments, int results, std::string& error) {
	const int base = lua_gettop(L) - arguments;
	pushTraceback(L);
	lua_insert(L, base);
	const int status = lua_pcall(L, arguments, results, base);
	if (status != 0) error = popErrorMessage(L);
	lua_remove(L, base);
	return status == 0;
}

bool ext::lua::call(lua_State* L, int handler, int arguments, int results, std::string& error) {
	const int status = lua_pcall(L, arguments, results, handler);
	if (status != 0) error = popErrorMessage(L);
	return status == 0;
}

ext::lua::BulkCall ext::lua::beginNestedBulkCall(Anchor& anchor) {
	lua_State* L = anchor.state.load(std::memory_order_relaxed);
	lua_rawgeti(L, LUA_REGISTRYINDEX, anchor.traceback);
	return {L, lua_gettop(L), false};
}

bool ext::lua::endNestedBulkCall(const BulkCall& bulk, int arguments, std::string& error) {
	const bool done = call(bulk.L, bulk.handler, arguments, 0, error);
	lua_settop(bulk.L, bulk.handler - 1);
	return done;
}

bool ext::lua::protect(lua_State* L, const std::function<void(lua_State*)>& body, std::string& error) {
	const int top = lua_gettop(L);
	ProtectedBody context{&body, {}};
	lua_pushcfunction(L, runProtectedBody);
	lua_pushlightuserdata(L, &context);
	const bool done = call(L, 1, 0, error);
	lua_settop(L, top);
	return done;
}

bool ext::lua::loadText(lua_State* L, const std::string& text, std::string& error) {
	const std::string name = chunkName(text);
	return chunkLoadStatus(L, luaL_loadbufferx(L, text.data(), text.size(), name.c_str(), "t"), error) == 0;
}

bool ext::lua::loadFile(lua_State* L, const std::string& name, std::string& error, bool* reported) {
	// Named as every other file is: a leading "/" places the name in the data root (".lua" in its
	// scripts folder), and a name that leads out of the root is refused there with a WARNING.
	// Resolving a resolved name again keeps it as it is.
	const std::string path = zy::io::resolveURI(name, "");
	if (path.empty()) {
		error = "cannot open " + name + ": the name is refused";
		return false;
	}
	std::string text;
	if (!readScriptFile(path, text)) {
		error = "cannot open " + path;
		// A file that is there was refused by the file layer, which said why.
		if (reported) *reported = !zy::io::missing(path);
		return false;
	}
	// A first line starting with "#" (an interpreter line) is skipped, its line break kept so
	// line numbers in messages stay right.
	if (!text.empty() && text[0] == '#') text.erase(0, std::min(text.find('\n'), text.size()));
	const std::string chunk = "@" + path;
	return chunkLoadStatus(L, luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), "t"), error) == 0;
}

std::string ext::lua::chunkName(const std::string& text) {
	constexpr std::size_t limit = 508;
	// One named string, returned on every path: moving a string out (of `substr() + "..."`, or
	// of a second local) makes GCC 12 warn of a copy past the small-string buffer that never happens.
	std::string name(text, 0, limit);
	if (text.size() > limit) name.append(3, '.');
	return name;
}
