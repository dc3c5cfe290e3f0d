#include <zy/ext/lua/usertypes/object.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/usertype.h>
#include <zy/utils/static/initialization.h>

#include <fmt/format.h>

#include <lua.hpp>

namespace {
	int objectUid(lua_State* L) {
		lua_pushnumber(L, static_cast<lua_Number>(ext::lua::object::check(L, 1).getUid()));
		return 1;
	}

	int objectName(lua_State* L) {
		ext::lua::stack::push(L, ext::lua::object::check(L, 1).getName());
		return 1;
	}

	int objectToString(lua_State* L) {
		const zy::Entity& entity = ext::lua::object::check(L, 1);
		ext::lua::stack::push(L, fmt::format("{}: {}", entity.getName(), entity.getUid()));
		return 1;
	}

	void declareObject() {
		ext::lua::Usertype::of<zy::Entity>(ext::lua::state.get(), ext::lua::sanitize("zy::Object", -1))
			.method("uid", objectUid)
			.method("name", objectName)
			.meta("__tostring", objectToString);
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(declareObject); });

void ext::lua::object::push(lua_State* L, zy::Entity& entity) {
	usertype::pushView(L, entity);
}

zy::Entity& ext::lua::object::check(lua_State* L, int index) {
	return usertype::check<zy::Entity>(L, index);
}
