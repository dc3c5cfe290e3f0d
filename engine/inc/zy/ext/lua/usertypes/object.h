#pragma once

struct lua_State;

namespace zy {
	class Entity;
}

// Entities reach scripts as `Object` values: references to the engine's entity, never copies.
namespace ext::lua {
	class Reference;
}

namespace ext::lua::object {
	// Pushes a reference to the entity.
	void push(lua_State* L, zy::Entity& entity);
	// The entity that the Object at `index` refers to; anything else raises a Lua error.
	zy::Entity& check(lua_State* L, int index);
	// Calls a script function with the entity, as the entity's bound phases are called: under
	// the state's lock, with the traceback handler; an error is printed to the terminal.
	void call(const Reference& function, zy::Entity& entity);
}
