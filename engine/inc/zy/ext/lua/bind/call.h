#pragma once

#include <functional>
#include <string>

struct lua_State;

namespace ext::lua {
	// Message handler of protected calls: the error text followed by a stack traceback.
	int traceback(lua_State* L);

	// Calls the function that sits below its `arguments` on top of the stack, with the traceback
	// handler. On success `results` values replace the function and its arguments (all of them
	// for LUA_MULTRET); on failure nothing is left and `error` holds the message.
	bool call(lua_State* L, int arguments, int results, std::string& error);

	// The same with the traceback handler already on the stack, at `handler`, below the function,
	// so that nothing on the stack has to move. The handler stays where it is.
	bool call(lua_State* L, int handler, int arguments, int results, std::string& error);

	// Runs `body` inside a protected call: a Lua error it raises, or a C++ exception it throws,
	// comes back as false with the message in `error`, and the stack is as it was.
	bool protect(lua_State* L, const std::function<void(lua_State*)>& body, std::string& error);

	// Loads source text (never precompiled bytecode, which nothing verifies) as a function on
	// top of the stack, named by `chunkName`; false with the message in `error` and nothing pushed.
	bool loadText(lua_State* L, const std::string& text, std::string& error);
	// The same for a file, its name resolved under the data root (`zy::io::resolveURI` with no
	// root of its own) and read through the file layer; the chunk is named by the resolved path.
	// `reported`, when given, is set when the file layer logged why it could not read the file.
	bool loadFile(lua_State* L, const std::string& name, std::string& error, bool* reported = nullptr);
	// The chunk name of source text: its first 508 characters, followed by "..." when longer.
	std::string chunkName(const std::string& text);
}
