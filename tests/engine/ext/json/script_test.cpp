/*
 * Checks how a Lua table becomes JSON text: encode, given a table handle, calls the script's own
 * json.encode and returns its string, or throws std::runtime_error when that fails. The fixture
 * gives each test a fresh Lua state with a small encoder, and tests replace or remove that encoder
 * to provoke errors. Stack heights are compared around the calls, as a value left behind would
 * pile up.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <lua.hpp>

#include <zy/ext/json/json.h>
#include <zy/ext/lua/bind/state.h>
#include <zy/ext/lua/bind/table.h>

namespace {
	// A state whose json.encode is a small script encoder of flat tables (keys sorted).
	class JsonScript : public ::testing::Test {
	protected:
		ext::lua::State owner;
		// Initialised from owner, so it must be declared after it.
		lua_State* state = owner.get();

		void SetUp() override {
			std::string error;
			ASSERT_TRUE(owner.openLibraries(error)) << error;
			// pairs visits keys in no fixed order, so the parts are sorted before joining to make
			// the text predictable. The libraries must be open by now, as the script uses string
			// and table.
			run(R"(
				json = { encode = function(t)
					local parts = {}
					for k, v in pairs(t) do
						local text = type(v) == "string" and string.format("%q", v) or tostring(v)
						parts[#parts + 1] = string.format("%q", k) .. ":" .. text
					end
					table.sort(parts)
					return "{" .. table.concat(parts, ",") .. "}"
				end }
			)");
		}
		// On failure Lua leaves the message on top of the stack, where it is read for the report.
		// The assertion leaves this function, not the calling test.
		void run(const char* code) { ASSERT_EQ(luaL_dostring(state, code), 0) << lua_tostring(state, -1); }

		// The table a chunk returns, as a handle (the stack is left as it was).
		ext::lua::Table table(const char* code) {
			EXPECT_EQ(luaL_dostring(state, code), 0);
			// The handle is made while the table is still on top of the stack. Callers use it
			// after the pop, so it cannot rely on that slot.
			ext::lua::Table handle(state, -1);
			lua_pop(state, 1);
			return handle;
		}
	};
}

TEST_F(JsonScript, EncodeCallsTheScriptEncoder) {
	const auto handle = table("return { b = 2, a = 'x' }");
	ASSERT_TRUE(handle.valid());
	const int top = lua_gettop(state);
	const std::string text = ext::json::encode(handle);
	EXPECT_EQ(text, R"({"a":"x","b":2})");
	EXPECT_EQ(lua_gettop(state), top);
	ext::json::Value decoded;
	EXPECT_TRUE(ext::json::tryDecode(decoded, text));
	EXPECT_EQ(decoded, nlohmann::json({{"a", "x"}, {"b", 2}}));
}

TEST_F(JsonScript, EncoderFailuresBecomeErrorsForTheCallingScript) {
	const auto handle = table("return { 1 }");
	struct Case { const char* setup; const char* message; };
	// The cases share one state and each builds on the last. Removing json has to stay last, since
	// a later chunk assigning json.encode would index nil.
	const Case cases[] = {
		{"json.encode = function() error('boom') end", "boom"},
		{"json.encode = function() return 5 end", "number instead of a string"},
		{"json.encode = function() end", "nil instead of a string"},
		{"json.encode = nil", "json.encode failed"},
		{"json = nil", "json.encode failed"},
	};
	for (const auto& c : cases) {
		run(c.setup);
		const int top = lua_gettop(state);
		try {
			ext::json::encode(handle);
			ADD_FAILURE() << c.setup;
		} catch (const std::runtime_error& error) {
			EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.setup << ": " << error.what();
		}
		// The stack must be level after a throw too, not just after a normal return.
		EXPECT_EQ(lua_gettop(state), top);
	}
	EXPECT_THROW(ext::json::encode(ext::lua::Table()), std::runtime_error);
}
