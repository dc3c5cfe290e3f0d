/*
 * Hands C++ objects to Lua as userdata boxes, each tagged with a type key and carrying one of its
 * type's two metatables: one with a finalizer for owned values, one without for views. Both are
 * made when a state first needs the type, kept in the registry, and found again through the
 * state's anchor. They share one set of method, getter and setter tables, so a member registered
 * through one reaches both. Reading a box back tests the marker, then the key, then whether the
 * object is still alive.
 */
#include <zy/ext/lua/bind/usertype.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/state.h>

#include <cstdint>

#include <lua.hpp>

namespace {
	// Private keys in every type's metatable (their addresses are the keys): the marker that
	// tells our values from other userdata, and the tables the members live in.
	const char usertypeMarkerKey = 0;
	const char usertypeTableKey = 0;
	const char usertypeGettersKey = 0;
	const char usertypeSettersKey = 0;

	void pushUsertypeKey(lua_State* L, const char& key) { lua_pushlightuserdata(L, const_cast<char*>(&key)); }

	// Pushes the metatable's entry under a private key.
	void pushMetatablePart(lua_State* L, int metatable, const char& key) {
		pushUsertypeKey(L, key);
		lua_rawget(L, metatable);
	}

	// Fixes a relative index before further pushes shift it: with five values on the stack, -2
	// becomes 5 - 2 + 1 = 4. Pseudo-indices, at or below LUA_REGISTRYINDEX, pass through
	// unchanged.
	int absoluteIndex(lua_State* L, int index) { return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index; }

	// __index: methods and type functions first, then the field getters.
	int usertypeIndex(lua_State* L) {
		lua_pushvalue(L, 2);
		lua_rawget(L, lua_upvalueindex(1));
		if (!lua_isnil(L, -1)) return 1;
		lua_pop(L, 1);
		lua_pushvalue(L, 2);
		lua_rawget(L, lua_upvalueindex(2));
		// An unknown name reads as nil rather than raising, unlike an assignment to one.
		if (lua_isnil(L, -1)) return 1;
		lua_pushvalue(L, 1);
		lua_call(L, 1, 1);
		return 1;
	}

	int usertypeNewIndex(lua_State* L) {
		lua_pushvalue(L, 2);
		lua_rawget(L, lua_upvalueindex(1));
		if (lua_isnil(L, -1)) {
			const char* name = lua_tostring(L, 2);
			// A key that is neither a string nor a number has no text, so its type is named
			// instead: assigning to [true] reports 'boolean'.
			return luaL_error(L, "no member named '%s' can be assigned", name ? name : luaL_typename(L, 2));
		}
		lua_pushvalue(L, 1);
		lua_pushvalue(L, 3);
		lua_call(L, 2, 0);
		return 0;
	}

	int usertypeCollect(lua_State* L) {
		auto* box = static_cast<pod::LuaBox*>(lua_touserdata(L, 1));
		if (box && box->destroy) {
			auto destroy = box->destroy;
			// Cleared before the call, so that a second run of the finalizer on this box destroys
			// nothing.
			box->destroy = nullptr;
			destroy(box->object);
		}
		return 0;
	}

	int usertypeSameObject(lua_State* L) {
		auto* a = static_cast<pod::LuaBox*>(lua_touserdata(L, 1));
		auto* b = static_cast<pod::LuaBox*>(lua_touserdata(L, 2));
		// Identity, not value: two boxes are equal when they refer to the same address under the
		// same type key.
		lua_pushboolean(L, a && b && a->key == b->key && a->object == b->object);
		return 1;
	}

	void makeUsertypeMetatable(lua_State* L) {
		lua_newtable(L);
		const int metatable = lua_gettop(L);
		pushUsertypeKey(L, usertypeMarkerKey);
		lua_pushboolean(L, 1);
		lua_rawset(L, metatable);
		lua_newtable(L); // type table
		lua_newtable(L); // getters
		lua_newtable(L); // setters
		pushUsertypeKey(L, usertypeSettersKey);
		lua_pushvalue(L, -2);
		lua_rawset(L, metatable);
		// The closure pops the setters as its upvalue, which leaves the getters on top for the
		// next step.
		lua_pushcclosure(L, usertypeNewIndex, 1);
		lua_setfield(L, metatable, "__newindex");
		pushUsertypeKey(L, usertypeGettersKey);
		lua_pushvalue(L, -2);
		lua_rawset(L, metatable);
		pushUsertypeKey(L, usertypeTableKey);
		lua_pushvalue(L, -3);
		lua_rawset(L, metatable);
		// The type table and the getters, left in that order, become upvalues 1 and 2 of
		// usertypeIndex.
		lua_pushcclosure(L, usertypeIndex, 2);
		lua_setfield(L, metatable, "__index");
		lua_pushcfunction(L, usertypeSameObject);
		lua_setfield(L, metatable, "__eq");
	}

	// The metatable of owned values: the same entries (the same function values, so that "=="
	// between a view and an owned value still finds one __eq) and the finalizer. Views have
	// none, so the collector does not have to finalize them one by one.
	void makeOwnedMetatable(lua_State* L, int view) {
		lua_newtable(L);
		lua_pushnil(L);
		while (lua_next(L, view)) {
			// lua_rawset pops a key and a value, so the key is duplicated to leave one for
			// lua_next to continue from.
			lua_pushvalue(L, -2);
			lua_insert(L, -2);
			lua_rawset(L, -4);
		}
		lua_pushcfunction(L, usertypeCollect);
		lua_setfield(L, -2, "__gc");
	}

	// The type's two metatables, made when the type is new to the state.
	ext::lua::Anchor::Metatables& metatablesOf(lua_State* L, zy::TypeKey key) {
		ext::lua::Anchor* anchor = ext::lua::anchorOf(L);
		if (!anchor) ext::lua::stack::raise(L, "script types need a state made by ext::lua::State");
		// Repeated lookups of one type skip the map. The reference returned here is to the cache
		// slot, so a lookup of another type changes what it refers to.
		if (anchor->lastType == key && key != 0) [[likely]] return anchor->lastMetatables;
		auto found = anchor->metatables.find(key);
		if (found == anchor->metatables.end()) {
			makeUsertypeMetatable(L);
			makeOwnedMetatable(L, lua_gettop(L));
			ext::lua::Anchor::Metatables made;
			// luaL_ref pops the top value, so the owned metatable, made last, must be taken first.
			made.owned = luaL_ref(L, LUA_REGISTRYINDEX);
			made.view = luaL_ref(L, LUA_REGISTRYINDEX);
			found = anchor->metatables.emplace(key, made).first;
		}
		anchor->lastType = key;
		anchor->lastMetatables = found->second;
		return found->second;
	}

	// Sets the value on top into both metatables under `name`, popping it.
	void setInBoth(lua_State* L, zy::TypeKey key, const char* name) {
		const auto& metatables = metatablesOf(L, key);
		// The owned metatable is a copy made once, so an entry added later has to be written to
		// each.
		for (int slot : {metatables.view, metatables.owned}) {
			lua_rawgeti(L, LUA_REGISTRYINDEX, slot);
			lua_pushvalue(L, -2);
			lua_setfield(L, -2, name);
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}

	// Null for anything but a full userdata whose metatable has the marker. The type key and
	// liveness are left to the caller.
	pod::LuaBox* usertypeBoxAt(lua_State* L, int index) {
		if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
		pushUsertypeKey(L, usertypeMarkerKey);
		lua_rawget(L, -2);
		const bool ours = lua_toboolean(L, -1);
		lua_pop(L, 2);
		return ours ? static_cast<pod::LuaBox*>(lua_touserdata(L, index)) : nullptr;
	}

	// A box without an alive callback counts as alive for as long as it exists.
	bool viewAlive(const pod::LuaBox& box) { return !box.alive || box.alive(box.object, box.token); }
}

void ext::lua::usertype::pushMetatable(lua_State* L, zy::TypeKey key, bool owned) {
	const auto& metatables = metatablesOf(L, key);
	lua_rawgeti(L, LUA_REGISTRYINDEX, owned ? metatables.owned : metatables.view);
}

ext::lua::Usertype::Usertype(lua_State* L, zy::TypeKey key, const std::string& name) : m_state(L), m_key(key) {
	metatablesOf(L, key);
	// A type without a name still gets its metatables, but neither __name nor a global table.
	if (name.empty()) return;
	lua_pushlstring(L, name.data(), name.size());
	setInBoth(L, key, "__name");
	usertype::pushMetatable(L, key);
	pushMetatablePart(L, lua_gettop(L), usertypeTableKey);
	lua_setglobal(L, name.c_str());
	lua_pop(L, 1);
}

ext::lua::Usertype& ext::lua::Usertype::method(const char* name, lua_CFunction function) {
	usertype::pushMetatable(m_state, m_key);
	pushMetatablePart(m_state, lua_gettop(m_state), usertypeTableKey);
	lua_pushcfunction(m_state, function);
	lua_setfield(m_state, -2, name);
	lua_pop(m_state, 2);
	return *this;
}

ext::lua::Usertype& ext::lua::Usertype::field(const char* name, lua_CFunction get, lua_CFunction set) {
	usertype::pushMetatable(m_state, m_key);
	const int metatable = lua_gettop(m_state);
	pushMetatablePart(m_state, metatable, usertypeGettersKey);
	lua_pushcfunction(m_state, get);
	lua_setfield(m_state, -2, name);
	pushMetatablePart(m_state, metatable, usertypeSettersKey);
	// A nil entry makes usertypeNewIndex refuse the assignment, and also removes a setter
	// registered earlier under this name.
	if (set) lua_pushcfunction(m_state, set);
	else lua_pushnil(m_state);
	lua_setfield(m_state, -2, name);
	lua_settop(m_state, metatable - 1);
	return *this;
}

ext::lua::Usertype& ext::lua::Usertype::meta(const char* name, lua_CFunction function) {
	lua_pushcfunction(m_state, function);
	setInBoth(m_state, m_key, name);
	return *this;
}

ext::lua::Usertype& ext::lua::Usertype::call(lua_CFunction constructor) {
	usertype::pushMetatable(m_state, m_key);
	pushMetatablePart(m_state, lua_gettop(m_state), usertypeTableKey);
	// The type table gets a metatable on the first call; later ones only replace __call. Lua
	// passes the type table itself as argument 1, so the script's own arguments start at 2.
	if (!lua_getmetatable(m_state, -1)) {
		lua_newtable(m_state);
		lua_pushvalue(m_state, -1);
		lua_setmetatable(m_state, -3);
	}
	lua_pushcfunction(m_state, constructor);
	lua_setfield(m_state, -2, "__call");
	lua_pop(m_state, 3);
	return *this;
}

pod::LuaBox& ext::lua::usertype::pushOwned(lua_State* L, zy::TypeKey key, std::size_t size, std::size_t alignment) {
	// Zero would make the rounding below divide by zero.
	if (alignment == 0) alignment = 1;
	void* memory = lua_newuserdata(L, sizeof(pod::LuaBox) + size + alignment - 1);
	auto* box = ::new (memory) pod::LuaBox{};
	auto start = reinterpret_cast<std::uintptr_t>(memory) + sizeof(pod::LuaBox);
	// Rounds up to the next multiple: address 1004 with alignment 16 gives (1004 + 15) / 16 * 16 =
	// 1008. The alignment - 1 extra bytes allocated above cover this shift. Nothing is constructed
	// there yet.
	start = (start + alignment - 1) / alignment * alignment;
	box->object = reinterpret_cast<void*>(start);
	box->key = key;
	pushMetatable(L, key, true);
	lua_setmetatable(L, -2);
	return *box;
}

pod::LuaBox& ext::lua::usertype::pushView(lua_State* L, zy::TypeKey key, void* object, int owner) {
	// Resolved before the box is pushed, which would shift a relative index; 0 means no owner.
	owner = owner ? absoluteIndex(L, owner) : 0;
	auto* box = ::new (lua_newuserdata(L, sizeof(pod::LuaBox))) pod::LuaBox{};
	box->object = object;
	box->key = key;
	pushMetatable(L, key);
	lua_setmetatable(L, -2);
	if (owner) {
		// A part of a value that can go away goes away with it.
		if (const pod::LuaBox* pinned = usertypeBoxAt(L, owner); pinned && pinned->alive) {
			box->alive = pinned->alive;
			box->token = pinned->token;
		}
		// A userdata's environment has to be a table, so the owner is wrapped in one. It keeps the
		// owner from being collected while the view is reachable.
		lua_createtable(L, 1, 0);
		lua_pushvalue(L, owner);
		lua_rawseti(L, -2, 1);
		lua_setfenv(L, -2);
	}
	return *box;
}

pod::LuaBox* ext::lua::usertype::to(lua_State* L, int index, zy::TypeKey key) {
	pod::LuaBox* box = usertypeBoxAt(L, index);
	return box && box->key == key && viewAlive(*box) ? box : nullptr;
}

pod::LuaBox& ext::lua::usertype::check(lua_State* L, int index, zy::TypeKey key) {
	index = absoluteIndex(L, index);
	pod::LuaBox* box = usertypeBoxAt(L, index);
	// The box is dereferenced in the next branch and on return, so this relies on argumentError
	// not returning.
	if (!box) stack::argumentError(L, index, "value is not a valid userdata");
	else if (box->key != key) stack::argumentError(L, index, "value at this index does not properly reflect the desired type");
	else if (!viewAlive(*box)) stack::argumentError(L, index, "value no longer exists");
	return *box;
}
