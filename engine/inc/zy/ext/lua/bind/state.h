#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <zy/ext/lua/bind/state_mutex.h>
#include <zy/utils/userdata/type.h>

struct lua_State;

namespace ext::lua {
	// Every entry into a state holds its lock: the main thread, the render thread and hook
	// handlers on workers all reach the one state.
	using Lock = std::unique_lock<StateMutex>;

	// What outlives a state: its lock, whether it is still open, and the registry slots of its
	// script types. References hold it, so one released after its state closed does nothing.
	struct Anchor : std::enable_shared_from_this<Anchor> {
		std::atomic<lua_State*> state{nullptr}; // the main thread; null once closed
		StateMutex mutex;
		// Registry slots, used under the lock: the message handler, and the metatables of each
		// type (one for views and one, with a finalizer, for values the script owns).
		struct Metatables {
			int view = -2; // LUA_NOREF
			int owned = -2;
		};
		int traceback = -2;
		// A thread of the state kept for the calls the engine makes in bulk (bound phases, every
		// entity, every frame): while none of them runs, its stack holds the traceback handler
		// alone, at index 1, so that such a call pushes only its function and arguments. Its
		// registry slot keeps it alive for as long as the state; `calling` counts the calls
		// running on it. Scripts never see it (coroutine.running() gives nil there).
		lua_State* calls = nullptr;
		int callsSlot = -2;
		unsigned calling = 0;
		std::unordered_map<zy::TypeKey, Metatables> metatables;
		// The type pushed last: most pushes in a row are of one type.
		zy::TypeKey lastType = 0;
		Metatables lastMetatables;
	};

	// Owns one Lua state. It opens no library until asked to.
	class State {
	public:
		State();
		~State();
		State(const State&) = delete;
		State& operator=(const State&) = delete;

		lua_State* get() const { return m_anchor->state.load(std::memory_order_relaxed); }
		Lock lock() const { return Lock(m_anchor->mutex); }
		const std::shared_ptr<Anchor>& anchor() const { return m_anchor; }

		// Opens base, package, table, math, string, ffi and jit, in this order. The package
		// library loses its loaders of native libraries (package.loadlib, the C searchers and
		// their path): scripts load scripts, never machine code from disk. Its search path is the
		// data root's scripts folder, and every file name a script gives (dofile, loadfile,
		// require, package.searchpath) is resolved under the data root. False with the reason in
		// `error`.
		bool openLibraries(std::string& error);

		// Closes the state and opens a fresh one: references into the old one become empty.
		void reset();

	private:
		void open();
		void close();

		std::shared_ptr<Anchor> m_anchor;
	};

	// The anchor of the state a thread of execution belongs to; null for a state that no State
	// made. The caller holds the state's lock. Remembered per thread, so calls in a row are cheap.
	Anchor* anchorOf(lua_State* L);
}
