/*
 * Lets scripts build, combine and compare matrices. Arguments are checked as they are read from
 * the Lua stack, and results go back as new values, so no operation here changes a matrix it was
 * given. The declaration is registered at static initialization and runs once a script state is
 * being set up.
 */
#include <zy/ext/lua/lua.h>
#include <zy/utils/static/initialization.h>

#include "values.h"

// The script type Matrix4f: 16 floats, column-major, for column vectors.
namespace binds::matrix {
	using Matrix = pod::Matrix4f;
	using Vector = pod::Vector3f;
	using ext::lua::values::give;
	using ext::lua::usertype::check;

	int construct(lua_State* L) {
		// A call on the type passes the type itself first, so a matrix to copy sits at index 2.
		const int count = ext::lua::values::argumentsAfterFirst(L);
		if (count == 0) return give(L, zy::matrix::identity());
		if (count == 1)
			if (const Matrix* other = ext::lua::usertype::to<Matrix>(L, 2)) return give(L, *other);
		return ext::lua::values::noMatchingCall(L);
	}

	// The low 8 bits of the index pick the element; one past the 16 elements is refused rather
	// than read from whatever follows the matrix.
	int index(lua_State* L) {
		const Matrix& m = check<Matrix>(L, 1);
		// The cast wraps before the range check: 257 becomes 1 and is accepted, while -1 becomes
		// 255 and is refused.
		const auto element = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ext::lua::stack::integer(L, 2)));
		if (element > 15) return ext::lua::stack::argumentError(L, 2, "a matrix has the elements 0 to 15");
		return ext::lua::values::number(L, m[element]);
	}
	int multiply(lua_State* L) { return give(L, zy::matrix::multiply(check<Matrix>(L, 1), check<Matrix>(L, 2))); }
	int inverse(lua_State* L) { return give(L, zy::matrix::inverse(check<Matrix>(L, 1))); }
	// The vector is the first argument, so scripts call this on the type with a dot, not on a
	// matrix with a colon.
	int translate(lua_State* L) { return give(L, zy::matrix::translate(zy::matrix::identity(), check<Vector>(L, 1))); }
	int scale(lua_State* L) { return give(L, zy::matrix::scale(zy::matrix::identity(), check<Vector>(L, 1))); }
	int identity(lua_State* L) { return give(L, zy::matrix::identity()); }
	int equal(lua_State* L) {
		// An operand that is not a matrix compares as unequal instead of raising an error.
		const Matrix* a = ext::lua::usertype::to<Matrix>(L, 1);
		const Matrix* b = ext::lua::usertype::to<Matrix>(L, 2);
		lua_pushboolean(L, a && b && zy::matrix::equals(*a, *b));
		return 1;
	}

	void declare() {
		ext::lua::Usertype::of<Matrix>(ext::lua::state.get(), ext::lua::sanitize("pod::Matrix4f"))
			.call(construct)
			.meta("__mul", multiply)
			.method("m", index)
			.method("multiply", multiply)
			.method("inverse", inverse)
			.method("translate", translate)
			.method("scale", scale)
			.method("identity", identity)
			.meta("__eq", equal);
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::matrix::declare); });
