#pragma once

#include <memory>

#include <zy/ext/lua/bind/state.h>

struct lua_State;

namespace ext::lua {
	// A value kept alive in its state's registry while the reference lives. Copies take a slot
	// of their own for the same value. Safe to copy and release from any thread, and after the
	// state has closed (the reference is then empty and releasing it does nothing).
	class Reference {
	public:
		Reference() = default;
		// The value at `index` on the stack; nil, or a state that no State made, gives an empty reference.
		Reference(lua_State* L, int index);
		Reference(const Reference& other);
		Reference(Reference&& other) noexcept;
		Reference& operator=(const Reference& other);
		Reference& operator=(Reference&& other) noexcept;
		~Reference();

		// Whether it holds a value of a state that is still open.
		bool valid() const { return m_anchor && m_anchor->state.load(std::memory_order_relaxed) != nullptr; }
		explicit operator bool() const { return valid(); }
		// The state's main thread; null when not valid.
		lua_State* state() const { return valid() ? m_anchor->state.load(std::memory_order_relaxed) : nullptr; }
		// The anchor of its state while that is open; null otherwise.
		Anchor* openAnchor() const { return valid() ? m_anchor.get() : nullptr; }
		// The state's lock; a lock that holds nothing for an empty reference.
		Lock lock() const { return m_anchor ? Lock(m_anchor->mutex) : Lock(); }
		// Its registry slot, for lua_rawgeti under the lock while valid.
		int slot() const { return m_slot; }

		// Pushes the value onto `L` (a thread of the same state, whose lock the caller holds); nil when not valid.
		void push(lua_State* L) const;
		// The same onto the state's main thread; nothing at all when not valid.
		void push() const;
		// Releases the value; the reference is empty afterwards.
		void reset();

	private:
		void release();

		std::shared_ptr<Anchor> m_anchor;
		int m_slot = -2; // LUA_NOREF
	};
}
