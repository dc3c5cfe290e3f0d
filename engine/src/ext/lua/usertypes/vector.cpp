/*
 * Binds pod::Vector3f to Lua. The functions read their operands from the Lua stack, compute
 * through zy::vector and return through give (a vector) or number. declare ties them to the names
 * and operators that scripts use. They keep no state between calls, so the stack slots are the
 * whole contract: for methods and operators, slot 1 is the receiver or left operand.
 */
#include <cmath>

#include <zy/ext/lua/lua.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Vector3f: a 3-component float vector.
namespace binds::v3f {
	using Vector = pod::Vector3f;
	using ext::lua::values::give;
	using ext::lua::values::component;
	using ext::lua::values::number;
	using ext::lua::values::setComponent;
	using ext::lua::usertype::check;

	// Picks the form by argument count: none gives the zero vector, one vector is handed on, three
	// numbers fill the components. Anything else, a single non-vector included, falls through to
	// noMatchingCall. Slot 1 is skipped, so arguments start at slot 2.
	int construct(lua_State* L) {
		const int count = ext::lua::values::argumentsAfterFirst(L);
		if (count == 0) return give(L, Vector{0, 0, 0});
		if (count == 1)
			if (const Vector* other = ext::lua::usertype::to<Vector>(L, 2)) return give(L, *other);
		// lua_type does not report numeric strings as numbers, so ("1", 2, 3) is refused although
		// lua_tonumber could convert it.
		if (count == 3 && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER && lua_type(L, 4) == LUA_TNUMBER)
			return give(L, Vector{static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)), static_cast<float>(lua_tonumber(L, 4))});
		return ext::lua::values::noMatchingCall(L);
	}


	// Unsigned, so a negative index reads the last component like any index past it.
	int index(lua_State* L) {
		const auto i = static_cast<std::uint64_t>(ext::lua::stack::integer(L, 2));
		return number(L, check<Vector>(L, 1)[i > 2 ? 2 : i]);
	}
	int distance(lua_State* L) { return number(L, zy::vector::length(zy::vector::subtract(check<Vector>(L, 2), check<Vector>(L, 1)))); }
	int add(lua_State* L) { return give(L, zy::vector::add(check<Vector>(L, 1), check<Vector>(L, 2))); }
	int sub(lua_State* L) { return give(L, zy::vector::subtract(check<Vector>(L, 1), check<Vector>(L, 2))); }
	int mul(lua_State* L) {
		const Vector& a = check<Vector>(L, 1);
		// A number scales the vector; anything else in slot 2 must be a vector. Slot 1 is read as
		// a vector first, so scripts write v * 2, not 2 * v.
		if (lua_type(L, 2) == LUA_TNUMBER) return give(L, zy::vector::multiply(a, static_cast<float>(lua_tonumber(L, 2))));
		return give(L, zy::vector::multiply(a, check<Vector>(L, 2)));
	}
	int div(lua_State* L) {
		const Vector& a = check<Vector>(L, 1);
		// Divides once, in float: v / 4 becomes v * 0.25.
		if (lua_type(L, 2) == LUA_TNUMBER) return give(L, zy::vector::multiply(a, 1.0f / static_cast<float>(lua_tonumber(L, 2))));
		return give(L, zy::vector::divide(a, check<Vector>(L, 2)));
	}
	int lerp(lua_State* L) { return give(L, zy::vector::lerp(check<Vector>(L, 1), check<Vector>(L, 2), ext::lua::stack::number(L, 3))); }
	int normalize(lua_State* L) { return give(L, zy::vector::normalize(check<Vector>(L, 1))); }
	int cross(lua_State* L) { return give(L, zy::vector::cross(check<Vector>(L, 1), check<Vector>(L, 2))); }
	int signedAngle(lua_State* L) {
		const Vector& a = check<Vector>(L, 1);
		const Vector& b = check<Vector>(L, 2);
		const Vector& axis = check<Vector>(L, 3);
		const float d = zy::vector::dot(a, b);
		// The dot product is taken as the cosine, so a and b must be unit vectors. Rounding can
		// push it just past 1, where acos gives NaN; the clamp prevents that.
		const auto angle = static_cast<float>(std::acos(std::fmax(-1.0, std::fmin(1.0, static_cast<double>(d)))));
		// For a = (1,0,0) and b = (0,1,0) the cross product is (0,0,1): axis (0,0,1) gives about
		// +1.571, axis (0,0,-1) gives -1.571. Opposite vectors have a zero cross product and keep
		// the positive angle.
		return number(L, zy::vector::dot(zy::vector::cross(a, b), axis) < 0 ? -angle : angle);
	}
	int magnitude(lua_State* L) {
		const Vector& v = check<Vector>(L, 1);
		// Squared length, with no root taken: (3, 4, 0) gives 25 here and 5 from norm.
		return number(L, zy::vector::dot(v, v));
	}
	int norm(lua_State* L) { return number(L, zy::vector::length(check<Vector>(L, 1))); }
	int dot(lua_State* L) { return number(L, zy::vector::dot(check<Vector>(L, 1), check<Vector>(L, 2))); }

	void declare() {
		ext::lua::values::textAndComparisons<Vector>(ext::lua::Usertype::of<Vector>(ext::lua::state.get(), ext::lua::sanitize("pod::Vector3f"))
			.call(construct)
			.field(ext::lua::sanitize("pod::Vector3f::x").c_str(), component<Vector, 0>, setComponent<Vector, 0>)
			.field(ext::lua::sanitize("pod::Vector3f::y").c_str(), component<Vector, 1>, setComponent<Vector, 1>)
			.field(ext::lua::sanitize("pod::Vector3f::z").c_str(), component<Vector, 2>, setComponent<Vector, 2>)
			.method("v", index)
			.method("distance", distance)
			.meta("__add", add)
			.meta("__sub", sub)
			.meta("__mul", mul)
			.meta("__div", div)
			.method("lerp", lerp)
			.method("normalize", normalize)
			.method("cross", cross)
			.method("signedAngle", signedAngle)
			.method("magnitude", magnitude)
			.method("norm", norm)
			.method("dot", dot));
	}
}

// declare uses the Lua state, so static initialization only registers it as a callback.
ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::v3f::declare); });
