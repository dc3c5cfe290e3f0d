#include <zy/engine/object/entity.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/usertypes/object.h>

#include <cstdint>

#include "globals.h"

// The functions of the global table entities.
namespace binds::entities {
	// What a failed lookup gives: one entity of its own (uid 0, never in a tree), so that a
	// script always gets an entity to call methods on.
	zy::Entity& placeholder() {
		static zy::Entity entity;
		return entity;
	}

	int get(lua_State* L) {
		// The uid travels as an unsigned 32-bit integer: only its low bits are looked up.
		const auto uid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(ext::lua::stack::truncate(ext::lua::stack::number(L, 1))));
		zy::Entity* found = zy::Entity::globalFindByUid(uid);
		ext::lua::object::push(L, found ? *found : placeholder());
		return 1;
	}

	int currentScene(lua_State* L) {
		ext::lua::object::push(L, zy::scene::getCurrentScene());
		return 1;
	}

	int controller(lua_State* L) {
		ext::lua::object::push(L, zy::scene::getController(zy::scene::getCurrentScene()));
		return 1;
	}

	int destroy(lua_State* L) {
		ext::lua::object::check(L, 1).queueDeletion();
		return 0;
	}
}

const luaL_Reg ext::lua::globals::entities[] = {
	{"get", binds::entities::get}, {"currentScene", binds::entities::currentScene}, {"controller", binds::entities::controller},
	{"destroy", binds::entities::destroy}, {nullptr, nullptr},
};
