#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/usertype.h>
#include <zy/platform/windows/window.h>
#include <zy/utils/io/inputs.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/static/initialization.h>

#include "globals.h"

namespace binds::window {
	int keyPressed(lua_State* L) {
		lua_pushboolean(L, spec::win32::Window::isKeyPressed(ext::lua::stack::text(L, 1)));
		return 1;
	}
}

// The engine's input state: the keyboard, the mouse and controllers by name.
namespace binds::inputs {
	using namespace ext::lua;
	using Vector2f = pod::Vector<float, 2>;

	int key(lua_State* L) {
		lua_pushboolean(L, zy::inputs::key(stack::text(L, 1)));
		return 1;
	}

	int analog(lua_State* L) {
		lua_pushnumber(L, zy::inputs::analog(stack::text(L, 1)));
		return 1;
	}

	int x(lua_State* L) {
		lua_pushnumber(L, usertype::check<Vector2f>(L, 1).x);
		return 1;
	}

	int y(lua_State* L) {
		lua_pushnumber(L, usertype::check<Vector2f>(L, 1).y);
		return 1;
	}

	int equal(lua_State* L) {
		const Vector2f* a = usertype::to<Vector2f>(L, 1);
		const Vector2f* b = usertype::to<Vector2f>(L, 2);
		lua_pushboolean(L, a && b && a->x == b->x && a->y == b->y);
		return 1;
	}

	int analog2(lua_State* L) {
		usertype::push(L, zy::inputs::analog2(stack::text(L, 1)));
		return 1;
	}

	// Two components with no script type of their own (no type table, no constructor): scripts
	// compare the value, pass it on and read its x and y.
	void declareVector2f() { Usertype::of<Vector2f>(ext::lua::state.get(), "").field("x", x).field("y", y).meta("__eq", equal); }
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::inputs::declareVector2f); });

const luaL_Reg ext::lua::globals::window[] = {{"keyPressed", binds::window::keyPressed}, {nullptr, nullptr}};
const luaL_Reg ext::lua::globals::inputs[] = {
	{"key", binds::inputs::key}, {"analog", binds::inputs::analog}, {"analog2", binds::inputs::analog2}, {nullptr, nullptr},
};
