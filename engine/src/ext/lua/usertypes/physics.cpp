/*
 * Lets Lua scripts read and drive a physics component. Each binding takes the component at stack
 * index 1 and its arguments from index 2 on, then either touches the component's own fields or
 * hands the work to ext::reactphysics. The velocity getters and setters stay on the fields, while
 * impulses, movement, mass, gravity and ray casts go through that layer. Registration is handed to
 * ext::lua::onInitialization, because declare needs the Lua state.
 */
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/ext/reactphysics/reactphysics.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Physics: an entity's physics component and the operations on its body.
namespace binds::physics {
	using Physics = pod::Physics;
	using Vector = pod::Vector3f;
	using Quaternion = pod::Vector4f;
	using ext::lua::usertype::check;

	int make(lua_State* L) { return ext::lua::values::give(L, Physics{}); }

	// Tells a script whether the component has a body at all; a component fresh from a script's
	// "new" is a value-initialised Physics.
	int hasBody(lua_State* L) {
		lua_pushboolean(L, check<Physics>(L, 1).body != nullptr);
		return 1;
	}
	// Returns a view into the component instead of a copy, and the view keeps the value at index 1
	// alive while the script holds it.
	int linearVelocity(lua_State* L) { return ext::lua::values::viewOfFirst(L, check<Physics>(L, 1).linear.velocity); }
	int rotationalVelocity(lua_State* L) { return ext::lua::values::viewOfFirst(L, check<Physics>(L, 1).rotational.velocity); }
	// Writes the stored field only. The script method "setVelocity" is a different path: it calls
	// ext::reactphysics through withVector.
	int setLinearVelocity(lua_State* L) {
		check<Physics>(L, 1).linear.velocity = check<Vector>(L, 2);
		return 0;
	}
	int setRotationalVelocity(lua_State* L) {
		check<Physics>(L, 1).rotational.velocity = check<Quaternion>(L, 2);
		return 0;
	}

	// The body operations taking one vector.
	template <void (*Operation)(Physics&, const Vector&)>
	int withVector(lua_State* L) {
		Physics& physics = check<Physics>(L, 1);
		Operation(physics, check<Vector>(L, 2));
		return 0;
	}
	int applyRotation(lua_State* L) {
		Physics& physics = check<Physics>(L, 1);
		ext::reactphysics::applyRotation(physics, check<Quaternion>(L, 2));
		return 0;
	}
	int enableGravity(lua_State* L) {
		Physics& physics = check<Physics>(L, 1);
		// Without a body this does nothing, and the flag at index 2 is not even read.
		if (physics.body) ext::reactphysics::enableGravity(physics, ext::lua::stack::boolean(L, 2));
		return 0;
	}
	int activateCollision(lua_State* L) {
		ext::reactphysics::activateCollision(check<Physics>(L, 1), ext::lua::stack::boolean(L, 2));
		return 0;
	}
	// Two results: the closest entity hit (nil without one) and the fraction of the ray (-1).
	int rayCast(lua_State* L) {
		Physics& physics = check<Physics>(L, 1);
		const Vector& origin = check<Vector>(L, 2);
		const Vector& direction = check<Vector>(L, 3);
		float fraction = -1;
		zy::Entity* hit = ext::reactphysics::rayCast(physics, origin, direction, fraction);
		if (hit) ext::lua::object::push(L, *hit);
		else lua_pushnil(L);
		// The miss is decided by hit, not by what the cast left in fraction, so nil always comes
		// with -1.
		lua_pushnumber(L, hit ? fraction : -1.0);
		return 2;
	}
	int getMass(lua_State* L) { return ext::lua::values::number(L, ext::reactphysics::getMass(check<Physics>(L, 1))); }
	int setMass(lua_State* L) {
		Physics& physics = check<Physics>(L, 1);
		// The Lua number is narrowed to float first, so 0.1 arrives as the nearest float, not the
		// nearest double.
		ext::reactphysics::setMass(physics, ext::lua::values::single(L, 2));
		return 0;
	}

	void declare() {
		ext::lua::Usertype::of<Physics>(ext::lua::state.get(), ext::lua::sanitize("pod::Physics"))
			.method("new", make)
			.method("hasBody", hasBody)
			.method("linearVelocity", linearVelocity)
			.method("rotationalVelocity", rotationalVelocity)
			.method("setLinearVelocity", setLinearVelocity)
			.method("setRotationalVelocity", setRotationalVelocity)
			.method("setVelocity", withVector<ext::reactphysics::setVelocity>)
			.method("setImpulse", withVector<ext::reactphysics::setImpulse>)
			.method("applyImpulse", withVector<ext::reactphysics::applyImpulse>)
			.method("applyMovement", withVector<ext::reactphysics::applyMovement>)
			.method("applyVelocity", withVector<ext::reactphysics::applyVelocity>)
			.method("applyRotation", applyRotation)
			.method("enableGravity", enableGravity)
			.method("activateCollision", activateCollision)
			.method("rayCast", rayCast)
			.method("getMass", getMass)
			.method("setMass", setMass);
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::physics::declare); });
