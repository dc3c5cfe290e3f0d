#include <zy/ext/lua/usertypes/object.h>
#include <zy/engine/object/entity.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/usertype.h>
#include <zy/utils/static/initialization.h>

#include <fmt/format.h>

#include <lua.hpp>

namespace {
	int uid(lua_State* L) {
		lua_pushnumber(L, static_cast<lua_Number>(ext::lua::object::check(L, 1).getUid()));
		return 1;
	}

	int name(lua_State* L) {
		ext::lua::stack::push(L, ext::lua::object::check(L, 1).getName());
		return 1;
	}

	int toString(lua_State* L) {
		const zy::Entity& entity = ext::lua::object::check(L, 1);
		ext::lua::stack::push(L, fmt::format("{}: {}", entity.getName(), entity.getUid()));
		return 1;
	}

	zy::StaticInitialization STATIC_INITIALIZATION_0([] {
		ext::lua::onInitialization([] {
			ext::lua::Usertype::of<zy::Entity>(ext::lua::state.get(), ext::lua::sanitize("zy::Object", -1))
				.method("uid", uid)
				.method("name", name)
				.meta("__tostring", toString);
		});
	});
}

void ext::lua::object::push(lua_State* L, zy::Entity& entity) {
	usertype::pushView(L, entity);
}

zy::Entity& ext::lua::object::check(lua_State* L, int index) {
	return usertype::check<zy::Entity>(L, index);
}
