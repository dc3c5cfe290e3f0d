/*
 * Gives Lua scripts a quaternion type with construction, component access, rotation maths and
 * comparisons. Arguments are read from the Lua stack, the maths is mostly left to zy::quaternion
 * and zy::vector, and results go back as new script-owned values or plain numbers, so apart from
 * the component setters the bindings leave their operands unchanged. Rotating a vector and the yaw
 * angle are worked out here.
 */
#include <cmath>

#include <zy/ext/lua/lua.h>
#include <zy/utils/math/quaternion.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Quaternion: a 4-component float vector read as a rotation (x, y, z, w).
namespace binds::quaternion {
	using Quaternion = pod::Vector4f;
	using Vector = pod::Vector3f;
	using ext::lua::values::give;
	using ext::lua::values::component;
	using ext::lua::values::number;
	using ext::lua::values::setComponent;
	using ext::lua::usertype::check;

	// Picks a form by argument count: none gives the identity rotation, one quaternion gives a
	// copy, four numbers give x, y, z, w. A count that fits but has the wrong types falls through
	// to the error at the end.
	int construct(lua_State* L) {
		// Index 1 holds the type table being called, so the script's own arguments start at index
		// 2.
		const int count = ext::lua::values::argumentsAfterFirst(L);
		if (count == 0) return give(L, Quaternion{0, 0, 0, 1});
		if (count == 1)
			if (const Quaternion* other = ext::lua::usertype::to<Quaternion>(L, 2)) return give(L, *other);
		if (count == 4) {
			bool numbers = true;
			// The type tag is compared directly because lua_isnumber would also accept numeric
			// strings; "1" is refused here.
			for (int i = 2; i <= 5; ++i) numbers = numbers && lua_type(L, i) == LUA_TNUMBER;
			if (numbers)
				return give(L, Quaternion{static_cast<float>(lua_tonumber(L, 2)), static_cast<float>(lua_tonumber(L, 3)),
					static_cast<float>(lua_tonumber(L, 4)), static_cast<float>(lua_tonumber(L, 5))});
		}
		return ext::lua::values::noMatchingCall(L);
	}


	int index(lua_State* L) {
		// The cast to unsigned lets one comparison bound both ends. 0 reads x, 7 is clamped to 3
		// and reads w, and -1 becomes a huge value that also reads w.
		const auto i = static_cast<std::uint64_t>(ext::lua::stack::integer(L, 2));
		return number(L, check<Quaternion>(L, 1)[i > 3 ? 3 : i]);
	}
	// Both arguments are vectors and index 1 is the first of them, so no quaternion is passed as
	// the receiver.
	int lookAt(lua_State* L) { return give(L, zy::quaternion::lookAt(check<Vector>(L, 1), check<Vector>(L, 2))); }
	int normalize(lua_State* L) { return give(L, zy::vector::normalize(check<Quaternion>(L, 1))); }
	int multiply(lua_State* L) { return give(L, zy::quaternion::multiply(check<Quaternion>(L, 1), check<Quaternion>(L, 2))); }

	// The axis: a Vector3f, else the values at the keys 0, 1 and 2 of any table or userdata;
	// anything else gives the zero quaternion.
	int axisAngle(lua_State* L) {
		Vector axis{};
		if (const Vector* vector = ext::lua::usertype::to<Vector>(L, 1)) {
			axis = *vector;
		} else if (lua_istable(L, 1) || lua_isuserdata(L, 1)) {
			for (int i = 0; i < 3; ++i) {
				lua_pushinteger(L, i);
				// lua_gettable replaces the key with its value and honours __index, which is how
				// userdata can serve as an axis. The pop below keeps the stack level on each
				// round.
				lua_gettable(L, 1);
				axis[static_cast<std::size_t>(i)] = static_cast<float>(ext::lua::stack::number(L, -1));
				lua_pop(L, 1);
			}
		} else {
			return give(L, Quaternion{0, 0, 0, 0});
		}
		return give(L, zy::quaternion::axisAngle(axis, ext::lua::values::single(L, 2)));
	}

	// v' = 2(u.v)u + (s^2 - u.u)v + 2s(u x v), with q as given (not normalised).
	int rotate(lua_State* L) {
		const Quaternion& q = check<Quaternion>(L, 1);
		const Vector& v = check<Vector>(L, 2);
		// With q = (0, 0, 1, 0) and v = (1, 0, 0), u.v and s are 0 and u.u is 1, leaving -v = (-1,
		// 0, 0), a half turn about z. Doubling q would give (-4, 0, 0), since the length of q
		// scales the result by its square.
		const Vector u{q.x, q.y, q.z};
		const float s = q.w;
		Vector result = zy::vector::multiply(u, 2.0f * zy::vector::dot(u, v));
		result = zy::vector::add(result, zy::vector::multiply(v, s * s - zy::vector::dot(u, u)));
		result = zy::vector::add(result, zy::vector::multiply(zy::vector::cross(u, v), 2.0f * s));
		return give(L, result);
	}

	float yawOf(const Quaternion& q) {
		// Rounding can push the sine just past 1, where asin gives NaN, hence the clamp. For q =
		// (0, 0.7071, 0, 0.7071) the product term is about -0.5, the sine about 1 and the yaw
		// about pi/2.
		const double sine = std::fmax(-1.0, std::fmin(1.0, -2.0 * static_cast<double>(q.x * q.z - q.y * q.w)));
		return static_cast<float>(std::asin(sine));
	}
	// The quaternion type serves only as a container here: x, y, z carry pitch, yaw and roll, and
	// w is 0, so the result is not a rotation.
	int eulerAngles(lua_State* L) {
		const Quaternion& q = check<Quaternion>(L, 1);
		return give(L, Quaternion{zy::quaternion::pitch(q), yawOf(q), zy::quaternion::roll(q), 0});
	}
	int conjugate(lua_State* L) { return give(L, zy::vector::negate(check<Quaternion>(L, 1))); }
	int inverse(lua_State* L) { return give(L, zy::quaternion::inverse(check<Quaternion>(L, 1))); }
	int pitch(lua_State* L) { return number(L, zy::quaternion::pitch(check<Quaternion>(L, 1))); }
	int yaw(lua_State* L) { return number(L, yawOf(check<Quaternion>(L, 1))); }
	int roll(lua_State* L) { return number(L, zy::quaternion::roll(check<Quaternion>(L, 1))); }
	int slerp(lua_State* L) {
		return give(L, zy::quaternion::slerp(check<Quaternion>(L, 1), check<Quaternion>(L, 2), ext::lua::values::single(L, 3)));
	}
	int matrix(lua_State* L) { return give(L, zy::quaternion::matrix(check<Quaternion>(L, 1))); }

	void declare() {
		// The comparison and text metamethods are added last, to the type the chain returns. The
		// index given to component and setComponent must match the field name, x to w being 0 to
		// 3.
		ext::lua::values::textAndComparisons<Quaternion>(ext::lua::Usertype::of<Quaternion>(ext::lua::state.get(), ext::lua::sanitize("::Quaternion"))
			.call(construct)
			.field(ext::lua::sanitize("::Quaternion::x").c_str(), component<Quaternion, 0>, setComponent<Quaternion, 0>)
			.field(ext::lua::sanitize("::Quaternion::y").c_str(), component<Quaternion, 1>, setComponent<Quaternion, 1>)
			.field(ext::lua::sanitize("::Quaternion::z").c_str(), component<Quaternion, 2>, setComponent<Quaternion, 2>)
			.field(ext::lua::sanitize("::Quaternion::w").c_str(), component<Quaternion, 3>, setComponent<Quaternion, 3>)
			.method("v", index)
			.method("lookAt", lookAt)
			.method("normalize", normalize)
			.method("multiply", multiply)
			.method("axisAngle", axisAngle)
			.method("rotate", rotate)
			.method("eulerAngles", eulerAngles)
			.method("conjugate", conjugate)
			.method("inverse", inverse)
			.method("pitch", pitch)
			.method("yaw", yaw)
			.method("roll", roll)
			.method("slerp", slerp)
			.method("matrix", matrix));
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::quaternion::declare); });
