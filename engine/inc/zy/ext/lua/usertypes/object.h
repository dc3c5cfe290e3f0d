#pragma once

struct lua_State;

namespace zy {
	class Entity;
}

// Entities reach scripts as `Object` values: references to the engine's entity, never copies.
namespace ext::lua::object {
	// Pushes a reference to the entity.
	void push(lua_State* L, zy::Entity& entity);
	// The entity that the Object at `index` refers to; anything else raises a Lua error.
	zy::Entity& check(lua_State* L, int index);
}
