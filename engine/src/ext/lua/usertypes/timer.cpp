/*
 * Gives Lua scripts an interval timer. A script makes one with "new", controls it through start,
 * stop, reset and update, and reads it through running and elapsed; each call acts directly on the
 * timer held at index 1.
 */
#include <zy/ext/lua/lua.h>
#include <zy/utils/static/initialization.h>
#include <zy/utils/time/timer.h>

#include "values.h"

// The script type Timer: an interval on the engine clock, running from its construction.
namespace binds::timer {
	using Timer = zy::Timer<long long>;
	using ext::lua::usertype::check;

	int make(lua_State* L) { return ext::lua::values::give(L, Timer{}); }

	// Turns a Timer member that takes and returns nothing into a Lua function, one instantiation
	// per member.
	template <void (Timer::*Action)()>
	int act(lua_State* L) {
		(check<Timer>(L, 1).*Action)();
		return 0;
	}
	int start(lua_State* L) {
		check<Timer>(L, 1).start();
		return 0;
	}
	int running(lua_State* L) {
		lua_pushboolean(L, check<Timer>(L, 1).running());
		return 1;
	}
	// The elapsed time reaches the script as a number of seconds.
	int elapsed(lua_State* L) { return ext::lua::values::number(L, check<Timer>(L, 1).elapsed().seconds()); }

	void declare() {
		const auto name = [](const char* member) { return ext::lua::sanitize(std::string("zy::Timer<>::") + member); };
		ext::lua::Usertype::of<Timer>(ext::lua::state.get(), ext::lua::sanitize("zy::Timer<>"))
			.method("new", make)
			.method(name("start").c_str(), start)
			.method(name("stop").c_str(), act<&Timer::stop>)
			.method(name("reset").c_str(), act<&Timer::reset>)
			.method(name("update").c_str(), act<&Timer::update>)
			.method(name("running").c_str(), running)
			.method("elapsed", elapsed);
	}
}

ZY_STATIC_INITIALIZATION([] { ext::lua::onInitialization(binds::timer::declare); });
