#pragma once

#include <cstddef>
#include <utility>

#include <lua.hpp>

#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/usertype.h>
#include <zy/utils/math/matrix.h>
#include <zy/utils/math/transform.h>
#include <zy/utils/math/vector.h>

// What the bindings of the engine's value types share.
namespace ext::lua::values {
	// Raised by a constructor call that fits none of its forms.
	int noMatchingCall(lua_State* L);

	// How many arguments follow the value (or the type table) at index 1.
	inline int argumentsAfterFirst(lua_State* L) { return lua_gettop(L) - 1; }

	// A new value the script owns.
	template <typename T>
	int give(lua_State* L, T value) {
		usertype::push<T>(L, std::move(value));
		return 1;
	}
	// A part of the value at index 1, as a view that keeps that value alive.
	template <typename T>
	int viewOfFirst(lua_State* L, T& part) {
		usertype::pushView(L, part, 1);
		return 1;
	}
	inline int number(lua_State* L, double value) {
		lua_pushnumber(L, value);
		return 1;
	}
	inline float single(lua_State* L, int index) { return static_cast<float>(stack::number(L, index)); }

	// Comparisons of vectors: component values for "==" (false against any other type), the
	// raw bytes for the ordering.
	template <typename T>
	int equal(lua_State* L) {
		const T* a = usertype::to<T>(L, 1);
		const T* b = usertype::to<T>(L, 2);
		lua_pushboolean(L, a && b && zy::vector::equals(*a, *b));
		return 1;
	}
	template <typename T>
	int less(lua_State* L) {
		lua_pushboolean(L, zy::vector::compareTo(usertype::check<T>(L, 1), usertype::check<T>(L, 2)) < 0);
		return 1;
	}
	template <typename T>
	int lessOrEqual(lua_State* L) {
		lua_pushboolean(L, zy::vector::compareTo(usertype::check<T>(L, 1), usertype::check<T>(L, 2)) <= 0);
		return 1;
	}

	// Component I of a vector type as a field.
	template <typename T, std::size_t I>
	int component(lua_State* L) { return number(L, usertype::check<T>(L, 1)[I]); }
	template <typename T, std::size_t I>
	int setComponent(lua_State* L) {
		usertype::check<T>(L, 1)[I] = single(L, 2);
		return 0;
	}
	// What vector types share: their text and their comparisons.
	template <typename T>
	int text(lua_State* L) {
		stack::push(L, zy::vector::toString(usertype::check<T>(L, 1)));
		return 1;
	}
	template <typename T>
	Usertype& textAndComparisons(Usertype& type) {
		return type.meta("__tostring", text<T>).meta("__eq", equal<T>).meta("__lt", less<T>).meta("__le", lessOrEqual<T>);
	}

	// A new script-owned transform; when it keeps the reference of `source`, it keeps the pin
	// of that reference too.
	int giveTransform(lua_State* L, const pod::Transform<float>& transform, const pod::Transform<float>* source = nullptr);
	// The transform stored at `to` now carries the reference of `from` (and its pin).
	void copyReferencePin(const pod::Transform<float>& from, const pod::Transform<float>& to);
}
