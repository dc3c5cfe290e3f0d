#pragma once

#include <cstdint>

#include <zy/ext/lua/bind/reference.h>

struct lua_State;

namespace pod {
	struct LuaBox;
}

namespace zy {
	class Entity;
}

// Entities reach scripts as `Object` values: references to the engine's entity, never copies.
namespace ext::lua::object {
	// Pushes a reference to the entity.
	void push(lua_State* L, zy::Entity& entity);
	// The entity that the Object at `index` refers to; anything else raises a Lua error.
	zy::Entity& check(lua_State* L, int index);
	// Calls a script function with the entity, as the entity's bound phases are called: under
	// the state's lock, with the traceback handler; an error is printed to the terminal.
	void call(const Reference& function, zy::Entity& entity);
	// The entity whose storage the value in the box is a view of (one of its components or a part
	// of one), when that entity lives; null for anything else.
	zy::Entity* viewed(const pod::LuaBox& box);

	// A script function bound to a phase of an entity, called every frame. The Object value of
	// an engine entity is made on the first call and handed to every later call with that same
	// entity, so a call costs no entity lookup and no new value.
	class Phase {
	public:
		explicit Phase(Reference function) : m_function(std::move(function)) {}
		// As object::call.
		void call(zy::Entity& entity);

	private:
		Reference m_function;
		// The entity's Object value, its entity and that entity's uid when the value was made,
		// and how many uids had been issued when that was last checked; used under the state's lock.
		Reference m_self;
		const zy::Entity* m_entity = nullptr;
		std::uint64_t m_uid = 0;
		std::uint64_t m_issued = 0;
	};
}
