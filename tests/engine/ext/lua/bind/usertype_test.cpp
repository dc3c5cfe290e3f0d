/*
 * Binds two small C++ types to Lua and drives them from script snippets, to check member dispatch,
 * argument checks and object lifetime. Scripts reach the probe functions through the registered
 * types; those functions check their arguments and push either an owned copy or a view into
 * another object. A static count of live objects shows when owned values are destroyed, and a
 * liveness callback on a view shows when access has to be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include <zy/ext/lua/bind/call.h>
#include <zy/ext/lua/bind/stack.h>
#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/usertype.h>

namespace {
	struct ProbePart {
		double x = 0;
	};
	// The declared copy constructor also serves where a move would, so the count rises with every
	// construction and falls with every destruction.
	struct ProbeWhole {
		ProbePart part;
		std::string label = "whole";
		static inline int live = 0;
		ProbeWhole() { ++live; }
		ProbeWhole(const ProbeWhole& other) : part(other.part), label(other.label) { ++live; }
		~ProbeWhole() { --live; }
	};
	struct ProbeOther {};

	using namespace ext::lua;

	// The type itself is not among the arguments: Whole(nil, 'named') has nil at 1, 'named' at 2
	// and the new value at 3. A top above 2 therefore means that a label was given.
	int probeWholeCall(lua_State* L) {
		ProbeWhole& whole = usertype::push(L, ProbeWhole{});
		if (lua_gettop(L) > 2) whole.label = stack::text(L, 2);
		return 1;
	}
	int probeLabel(lua_State* L) {
		stack::push(L, usertype::check<ProbeWhole>(L, 1).label);
		return 1;
	}
	// The part is a view that pins the whole it belongs to.
	int probePart(lua_State* L) {
		usertype::pushView(L, usertype::check<ProbeWhole>(L, 1).part, 1);
		return 1;
	}
	// Assigns by value, so changing the assigned part afterwards leaves the whole as it was.
	int setProbePart(lua_State* L) {
		usertype::check<ProbeWhole>(L, 1).part = usertype::check<ProbePart>(L, 2);
		return 0;
	}
	int probeGetX(lua_State* L) {
		lua_pushnumber(L, usertype::check<ProbePart>(L, 1).x);
		return 1;
	}
	int probeSetX(lua_State* L) {
		usertype::check<ProbePart>(L, 1).x = stack::number(L, 2);
		return 0;
	}
	int newProbePart(lua_State* L) {
		usertype::push(L, ProbePart{});
		return 1;
	}
	int makeProbeOther(lua_State* L) {
		usertype::push(L, ProbeOther{});
		return 1;
	}

	class LuaUsertype : public ::testing::Test {
	protected:
		// Must stay ahead of L, whose initializer reads it.
		State state;
		lua_State* L = state.get();

		void SetUp() override {
			std::string error;
			ASSERT_TRUE(state.openLibraries(error)) << error;
			Usertype::of<ProbeWhole>(L, "Whole").call(probeWholeCall).method("label", probeLabel).field("part", probePart, setProbePart);
			Usertype::of<ProbePart>(L, "Part").field("x", probeGetX, probeSetX).method("new", newProbePart);
			lua_register(L, "other", makeProbeOther);
		}

		// The chunk's first result through tostring, or "error: " and the message.
		std::string eval(const std::string& code) {
			std::string error;
			if (!loadText(L, code, error) || !call(L, 0, 1, error)) return "error: " + error.substr(0, error.find('\n'));
			lua_getglobal(L, "tostring");
			// lua_call wants the function below its argument, so tostring is moved under the
			// result.
			lua_insert(L, -2);
			lua_call(L, 1, 1);
			const std::string result = lua_tostring(L, -1);
			lua_pop(L, 1);
			return result;
		}
	};
}

TEST_F(LuaUsertype, MembersDispatchByKindAndArgumentsAreChecked) {
	struct Case {
		const char* code;
		const char* expected;
	};
	// A tail call loses the name of the called function, so "return Whole.label(1)" reports '?'
	// where the assignment form reports 'label'. Whole is registered without a "new" and Part with
	// one, hence the nil for Whole.new.
	const Case cases[] = {
		{"return Whole():label()", "whole"},
		{"return Whole(nil, 'named'):label()", "named"},
		{"return Whole.label(Whole())", "whole"},
		{"local w = Whole() w.part.x = 5 return w.part.x", "5"},
		{"local w = Whole() local p = Part.new() p.x = 2 w.part = p p.x = 3 return w.part.x", "2"},
		{"local w = Whole() return w == w and w ~= Whole()", "true"},
		{"local w = Whole() return w.part == w.part", "true"},
		{"return Whole().nothing", "nil"},
		{"return Whole.new", "nil"},
		{"Whole().part.x = 'a'", "(not a numeric type)"},
		{"Whole().label = 1", "no member named 'label' can be assigned"},
		{"return Whole.label(1)", "bad argument #1 to '?' (value is not a valid userdata)"},
		{"local w = Whole.label(1)", "bad argument #1 to 'label' (value is not a valid userdata)"},
		{"return Whole.label(newproxy(true))", "(value is not a valid userdata)"},
		{"return Whole.label(Part.new())", "(value at this index does not properly reflect the desired type)"},
		{"return Whole.label(other())", "(value at this index does not properly reflect the desired type)"},
	};
	for (const auto& c : cases) EXPECT_THAT(eval(c.code), ::testing::HasSubstr(c.expected)) << c.code;
	EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaUsertype, OwnedValuesAreDestroyedOnceAndViewsKeepTheirOwnerAlive) {
	const int before = ProbeWhole::live;
	ASSERT_EQ(eval("held = Whole() view = Whole().part view.x = 4 return true"), "true");
	lua_gc(L, LUA_GCCOLLECT, 0);
	EXPECT_EQ(ProbeWhole::live, before + 2) << "the temporary whole lives on through its part";
	EXPECT_EQ(eval("return view.x"), "4");

	ASSERT_EQ(eval("view = nil return true"), "true");
	// The second collection takes what only became free through finalizers run in the first.
	lua_gc(L, LUA_GCCOLLECT, 0);
	lua_gc(L, LUA_GCCOLLECT, 0);
	EXPECT_EQ(ProbeWhole::live, before + 1);
	// L dangles from here on, so nothing below may use it.
	state.reset(); // closing the state collects the rest
	EXPECT_EQ(ProbeWhole::live, before);
}

TEST_F(LuaUsertype, ViewsOfStorageThatIsGoneAreRefused) {
	// Static, so that the lambda below can read it without a capture.
	static bool present = true;
	ProbePart engineOwned{9};
	pod::LuaBox& box = usertype::pushView(L, engineOwned);
	box.alive = [](const void*, std::uint64_t token) { return present && token == 42; };
	box.token = 42;
	lua_setglobal(L, "engineOwned");
	EXPECT_EQ(eval("return engineOwned.x"), "9");
	present = false;
	EXPECT_THAT(eval("return engineOwned.x"), ::testing::HasSubstr("(value no longer exists)"));
	lua_getglobal(L, "engineOwned");
	// to() answers a dead view with null, where check() raises an error.
	EXPECT_EQ(usertype::to<ProbePart>(L, -1), nullptr);
	lua_pop(L, 1);
	present = true;
}
