/*
 * Keeps a script value alive from C++ by holding it in a registry slot. Each reference owns its
 * slot and shares the anchor, which can outlast the state; a reference without an anchor is empty.
 */
#include <zy/ext/lua/bind/reference.h>

#include <utility>

#include <lua.hpp>

ext::lua::Reference::Reference(lua_State* L, int index) {
	if (!L || lua_isnoneornil(L, index)) return;
	Anchor* anchor = anchorOf(L);
	if (!anchor) return;
	// luaL_ref pops what it stores, so a copy is pushed and the caller's stack stays as it was.
	lua_pushvalue(L, index);
	m_slot = luaL_ref(L, LUA_REGISTRYINDEX);
	m_anchor = anchor->shared_from_this();
}

ext::lua::Reference::Reference(const Reference& other) {
	if (!other.m_anchor) return;
	Lock guard(other.m_anchor->mutex);
	lua_State* L = other.state();
	if (!L) return;
	lua_rawgeti(L, LUA_REGISTRYINDEX, other.m_slot);
	// A slot of its own, so releasing one copy leaves the other valid.
	m_slot = luaL_ref(L, LUA_REGISTRYINDEX);
	m_anchor = other.m_anchor;
}

ext::lua::Reference::Reference(Reference&& other) noexcept
	: m_anchor(std::move(other.m_anchor)), m_slot(std::exchange(other.m_slot, LUA_NOREF)) {}

ext::lua::Reference& ext::lua::Reference::operator=(const Reference& other) {
	if (this != &other) *this = Reference(other);
	return *this;
}

ext::lua::Reference& ext::lua::Reference::operator=(Reference&& other) noexcept {
	if (this != &other) {
		release();
		m_anchor = std::move(other.m_anchor);
		m_slot = std::exchange(other.m_slot, LUA_NOREF);
	}
	return *this;
}

ext::lua::Reference::~Reference() { release(); }

void ext::lua::Reference::release() {
	if (!m_anchor) return;
	{
		Lock guard(m_anchor->mutex);
		// A closed state has already freed its registry.
		if (lua_State* L = m_anchor->state.load(std::memory_order_relaxed)) luaL_unref(L, LUA_REGISTRYINDEX, m_slot);
	}
	// Outside the block above: this may destroy the anchor, whose mutex must be unlocked by then.
	m_anchor.reset();
	m_slot = LUA_NOREF;
}

void ext::lua::Reference::reset() { release(); }

void ext::lua::Reference::push(lua_State* L) const {
	if (valid()) lua_rawgeti(L, LUA_REGISTRYINDEX, m_slot);
	else lua_pushnil(L);
}

void ext::lua::Reference::push() const {
	if (lua_State* L = state()) lua_rawgeti(L, LUA_REGISTRYINDEX, m_slot);
}
