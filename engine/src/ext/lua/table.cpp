/*
 * Keeps Lua tables alive from C++ through registry references. Each valid Table owns a separate
 * reference, even when copies name the same table, and releases it in its destructor, so it must
 * not outlive its Lua state.
 */
#include <zy/ext/lua/table.h>

#include <utility>

#include <lua.hpp>

ext::lua::Table::Table(lua_State* state, int index) {
	if (!state || !lua_istable(state, index)) return;
	lua_pushvalue(state, index);
	reference_ = luaL_ref(state, LUA_REGISTRYINDEX);
	state_ = state;
}

ext::lua::Table::Table(const Table& other) {
	if (!other.valid()) return;
	other.push();
	reference_ = luaL_ref(other.state_, LUA_REGISTRYINDEX);
	state_ = other.state_;
}

ext::lua::Table::Table(Table&& other) noexcept
	: state_(std::exchange(other.state_, nullptr)), reference_(std::exchange(other.reference_, LUA_NOREF)) {}

// Taking the argument by value makes self-assignment harmless; its destructor releases the old
// reference.
ext::lua::Table& ext::lua::Table::operator=(Table other) noexcept {
	std::swap(state_, other.state_);
	std::swap(reference_, other.reference_);
	return *this;
}

ext::lua::Table::~Table() {
	if (state_) luaL_unref(state_, LUA_REGISTRYINDEX, reference_);
}

void ext::lua::Table::push() const {
	if (state_) lua_rawgeti(state_, LUA_REGISTRYINDEX, reference_);
}
