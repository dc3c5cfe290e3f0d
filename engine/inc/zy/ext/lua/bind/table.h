#pragma once

#include <zy/ext/lua/bind/reference.h>

struct lua_State;

namespace ext::lua {
	// A handle to a script table: a reference that only ever holds a table. It keeps the table
	// alive while the handle lives; copies refer to the same table.
	class Table : public Reference {
	public:
		Table() = default;
		// The table at `index` on the stack; an empty handle when that is not a table.
		Table(lua_State* L, int index);

		// A new empty table in the state of `L`.
		static Table create(lua_State* L);
		// A new empty environment whose metatable sends reads of missing names to the globals
		// (`__index` only: assignments land in the environment).
		static Table environment(lua_State* L);
	};
}
