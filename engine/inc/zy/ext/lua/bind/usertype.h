#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <zy/utils/userdata/type.h>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace pod {
	// What a script value of an engine type holds, at the start of its full userdata: the
	// object, the type's key, and for a value the script owns, how to destroy it. A view (of
	// engine storage, or of a part of another script value) has no destructor; `token` is
	// what its `alive` check compares, for storage that can go away under the script. A view
	// of a part of another value takes that value's check, so the check must not depend on
	// which object it is given.
	struct LuaBox {
		void* object = nullptr;
		zy::TypeKey key = 0;
		std::uint64_t token = 0;
		void (*destroy)(void* object) = nullptr;
		bool (*alive)(const void* object, std::uint64_t token) = nullptr;
	};
}

// Engine types as script types: one metatable per type and state, found by the type's key.
// Members are plain lua_CFunctions; methods and type functions share the type's global table,
// fields have a getter and an optional setter. Values are either owned by the script (a copy
// in the userdata, destroyed by the garbage collector) or views of storage elsewhere; a view
// of part of another script value pins that value, so the view never outlives it.
namespace ext::lua {
	class Usertype {
	public:
		// Defines the type under its script name, or extends it when it exists already: its
		// metatable and its global type table (none for an empty name: values only). The caller
		// holds the state's lock.
		Usertype(lua_State* L, zy::TypeKey key, const std::string& name);
		template <typename T>
		static Usertype of(lua_State* L, const std::string& name) { return Usertype(L, zy::typeKey<T>(), name); }

		// A function on the type table that values reach as a method (v:dot(w) and Vector3f.dot(v, w)).
		Usertype& method(const char* name, lua_CFunction function);
		// A member with a getter (called with the value) and a setter (value, new value); without
		// a setter, assigning it raises an error.
		Usertype& field(const char* name, lua_CFunction get, lua_CFunction set = nullptr);
		// A metamethod of the values ("__add", "__eq", "__lt", "__tostring", ...). "__index",
		// "__newindex" and "__gc" belong to the registry. Values compare by identity unless
		// "__eq" is given.
		Usertype& meta(const char* name, lua_CFunction function);
		// Calling the type table (Vector3f(1, 2, 3)); the function gets the type table first.
		Usertype& call(lua_CFunction constructor);

		zy::TypeKey key() const { return m_key; }

	private:
		lua_State* m_state;
		zy::TypeKey m_key;
	};

	namespace usertype {
		// Pushes the type's metatable for views, or for owned values, made bare (identity
		// comparison, no members) when the type was never defined in this state.
		void pushMetatable(lua_State* L, zy::TypeKey key, bool owned = false);

		// A new value the script owns: storage for `size` bytes at `alignment` inside a fresh
		// userdata on top of the stack. The caller constructs the object there, then sets `destroy`.
		pod::LuaBox& pushOwned(lua_State* L, zy::TypeKey key, std::size_t size, std::size_t alignment);
		// A view of `object`. With `owner` (a stack index) the view pins that value and shares
		// its `alive` check.
		pod::LuaBox& pushView(lua_State* L, zy::TypeKey key, void* object, int owner = 0);

		// The box at `index` when it holds a value of that type (and the value is alive), else null.
		pod::LuaBox* to(lua_State* L, int index, zy::TypeKey key);
		// The same, raising "value is not a valid userdata" for anything that is not a script
		// value of an engine type, "value at this index does not properly reflect the desired
		// type" for one of another type, and "value no longer exists" for a view whose storage is gone.
		pod::LuaBox& check(lua_State* L, int index, zy::TypeKey key);

		template <typename T>
		T& push(lua_State* L, T value) {
			pod::LuaBox& box = pushOwned(L, zy::typeKey<T>(), sizeof(T), alignof(T));
			T* object = ::new (box.object) T(std::move(value));
			if constexpr (!std::is_trivially_destructible_v<T>) box.destroy = [](void* pointer) { static_cast<T*>(pointer)->~T(); };
			return *object;
		}
		template <typename T>
		pod::LuaBox& pushView(lua_State* L, T& object, int owner = 0) {
			return pushView(L, zy::typeKey<std::remove_const_t<T>>(), const_cast<std::remove_const_t<T>*>(&object), owner);
		}
		template <typename T>
		T* to(lua_State* L, int index) {
			pod::LuaBox* box = to(L, index, zy::typeKey<T>());
			return box ? static_cast<T*>(box->object) : nullptr;
		}
		template <typename T>
		T& check(lua_State* L, int index) {
			return *static_cast<T*>(check(L, index, zy::typeKey<T>()).object);
		}
	}
}
