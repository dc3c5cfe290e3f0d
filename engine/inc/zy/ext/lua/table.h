#pragma once

struct lua_State;

namespace ext::lua {
	// A handle to a script table: it keeps the table alive through its state's registry while the
	// handle lives, so it must not outlive that state. Copies refer to the same table.
	class Table {
	public:
		Table() = default;
		// The table at `index` on the state's stack; an empty handle when that is not a table.
		Table(lua_State* state, int index);
		Table(const Table& other);
		Table(Table&& other) noexcept;
		Table& operator=(Table other) noexcept;
		~Table();

		bool valid() const { return state_ != nullptr; }
		lua_State* state() const { return state_; }
		// Pushes the table onto its state's stack; does nothing for an empty handle.
		void push() const;

	private:
		lua_State* state_ = nullptr;
		int reference_ = -2; // LUA_NOREF
	};
}
