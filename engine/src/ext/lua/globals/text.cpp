#include <zy/ext/lua/bind/stack.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/output_lock.h>
#include <zy/utils/io/path.h>
#include <zy/utils/string/regex.h>
#include <zy/utils/string/si.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "globals.h"

// The engine's additions to string and math, and the tables io and os.
namespace binds::string {
	namespace stack = ext::lua::stack;

	int extension(lua_State* L) {
		stack::push(L, zy::io::extension(stack::text(L, 1)));
		return 1;
	}

	int resolveURI(lua_State* L) {
		const std::string path = stack::text(L, 1);
		const std::string root = lua_gettop(L) >= 2 ? stack::text(L, 2) : std::string();
		stack::push(L, zy::io::resolveURI(path, root));
		return 1;
	}

	int si(lua_State* L) {
		const double value = stack::number(L, 1);
		const std::string unit = stack::text(L, 2);
		// A negative precision reads as a huge one, which the formatter caps.
		const auto precision = lua_gettop(L) > 2 ? static_cast<std::uint64_t>(stack::integer(L, 3)) : 3u;
		stack::push(L, zy::string::si(value, unit, precision));
		return 1;
	}

	// The whole match, then each group, at 1..n.
	int match(lua_State* L) {
		const auto found = zy::string::match(stack::text(L, 1), stack::text(L, 2));
		lua_createtable(L, static_cast<int>(found.size()), 0);
		for (std::size_t i = 0; i < found.size(); ++i) {
			stack::push(L, found[i]);
			lua_rawseti(L, -2, static_cast<int>(i + 1));
		}
		return 1;
	}

	int matched(lua_State* L) {
		lua_pushboolean(L, zy::string::matched(stack::text(L, 1), stack::text(L, 2)));
		return 1;
	}
}

namespace binds::io {
	// Standard output gets the line, one per call, with its control characters but the tab and the
	// line feed written out as the terminal stream writes them; the terminal history (and so the
	// output log) gets it as INFO lines, so the transcript holds what the scripts said.
	int print(lua_State* L) {
		const int count = lua_gettop(L);
		std::string line;
		for (int i = 1; i <= count; ++i) {
			lua_getglobal(L, "tostring");
			lua_pushvalue(L, i);
			if (lua_pcall(L, 1, 1, 0) != 0) return lua_error(L);
			std::size_t length = 0;
			const char* text = lua_tolstring(L, -1, &length);
			if (!text) return luaL_error(L, "'tostring' must return a string to 'print'");
			if (i > 1) line += '\t';
			line.append(text, length);
			lua_pop(L, 1);
		}
		const std::string shown = zy::io::escapeControls(line);
		std::lock_guard lock(zy::io::outputMutex());
		std::fwrite(shown.data(), 1, shown.size(), stdout);
		std::fputc('\n', stdout);
		std::fflush(stdout);
		ZY_LOG_LINES_TO_HISTORY("INFO", "{}", line);
		return 0;
	}
}

namespace binds::math {
	int clamp(lua_State* L) {
		const double x = ext::lua::stack::number(L, 1);
		const double lo = ext::lua::stack::number(L, 2);
		const double hi = ext::lua::stack::number(L, 3);
		lua_pushnumber(L, std::min(hi, std::max(lo, x)));
		return 1;
	}
}

namespace binds::os {
	// The platform the engine runs on.
	int arch(lua_State* L) {
		lua_pushliteral(L, "Linux");
		return 1;
	}
}

const luaL_Reg ext::lua::globals::string[] = {
	{"extension", binds::string::extension}, {"resolveURI", binds::string::resolveURI}, {"si", binds::string::si},
	{"match", binds::string::match}, {"matched", binds::string::matched}, {nullptr, nullptr},
};
const luaL_Reg ext::lua::globals::io[] = {{"print", binds::io::print}, {nullptr, nullptr}};
const luaL_Reg ext::lua::globals::math[] = {{"clamp", binds::math::clamp}, {nullptr, nullptr}};
const luaL_Reg ext::lua::globals::os[] = {{"arch", binds::os::arch}, {nullptr, nullptr}};
