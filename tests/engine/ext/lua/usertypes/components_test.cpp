/*
 * Runs Lua snippets against entities that have real physics bodies, to pin down how scripts reach
 * components. The fixture puts a script state beside the physics world; expose turns an entity
 * into a Lua global, and eval runs a snippet and gives back its first result or its error as text.
 * The tests then compare that text, and also look at the C++ side, since a script's write has to
 * land in the entity's own component.
 */
#include <gmock/gmock.h>

#include <zy/ext/lua/usertypes/object.h>

#include "../fixture.h"
#include "../../reactphysics/fixture.h"

using ::testing::HasSubstr;

namespace {
	// A scene with a physics world, a script state, and entities that scripts see as globals.
	class ScriptTypesComponents : public test::PhysicsWorld {
	protected:
		void SetUp() override {
			PhysicsWorld::SetUp();
			zy::io::root = folder.path() + "/";
			scripts.emplace(folder.path());
			ext::lua::initialize();
			makeWorld();
		}
		void TearDown() override {
			// The reverse of the order in SetUp: the script state, whose globals name entities of
			// the world, goes before the base class tears down.
			scripts.reset();
			zy::io::root = "./data/";
			PhysicsWorld::TearDown();
		}

		void expose(const char* name, zy::Entity& entity) {
			ext::lua::Lock lock = ext::lua::state.lock();
			ext::lua::object::push(ext::lua::state.get(), entity);
			lua_setglobal(ext::lua::state.get(), name);
		}
		// The first result through tostring, or "error: " and the message's first line.
		std::string eval(const std::string& code) {
			ext::lua::Lock lock = ext::lua::state.lock();
			lua_State* L = ext::lua::state.get();
			const int top = lua_gettop(L);
			std::string error;
			// The call runs only if the text loaded. On either failure the stack is cut back to
			// top, so a failing snippet leaves nothing behind for the next one.
			if (!ext::lua::loadText(L, code, error) || !ext::lua::call(L, 0, 1, error)) {
				lua_settop(L, top);
				return "error: " + error.substr(0, error.find('\n'));
			}
			lua_getglobal(L, "tostring");
			// lua_call wants the function below its argument, so tostring moves under the
			// snippet's result.
			lua_insert(L, -2);
			lua_call(L, 1, 1);
			// Copied into a std::string before the stack is cut, because Lua's pointer is good
			// only while the value is still held.
			const std::string result = lua_tostring(L, -1);
			lua_settop(L, top);
			return result;
		}
		static bool logged(const ::test::LogCapture& log, const std::string& part) {
			for (const auto& line : log.lines())
				if (line.find("[ERROR]") != std::string::npos && line.find(part) != std::string::npos) return true;
			return false;
		}

		zy::test::TemporaryFolder folder;
		std::optional<zy::test::ScriptState> scripts;
	};
}

TEST_F(ScriptTypesComponents, ComponentsByNameAndNumberAreViews) {
	zy::Entity& crate = *box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0}).object;
	crate.setName("Crate");
	expose("crate", crate);
	::test::LogCapture log;
	// The snippets run in order on the same crate, so what one sets stays for those after it.
	// Names are matched by case: 'transform' finds nothing, though 'Transform' does. PhysicsState
	// (5) and Physics (4) give the same component.
	const struct {
		const char* code;
		const char* expected;
	} snippets[] = {
		{"return Components.Metadata .. Components.Transform .. Components.Audio .. Components.Camera .. Components.Physics .. Components.PhysicsState", "012345"},
		{"Components.Transform = 3", "Components is read-only"},
		{"Components.Other = 3", "Components is read-only"},
		{"return crate:getComponent(Components.Transform) == crate:getComponent('Transform')", "true"},
		{"return crate:getComponent(Components.PhysicsState) == crate:getComponent(Components.Physics)", "true"},
		{"return crate:getComponent('transform')", "nil"},
		{"return crate:getComponent(6)", "nil"},
		{"return type(crate:getComponent('Metadata'))", "table"},
		{"crate:getComponent('Transform').position.y = 3 return 1", "1"},
		{"return crate:setComponent('Transform', Camera.new())", "value at this index does not properly reflect the desired type"},
		{"return crate:setComponent('Transform', 5)", "value is not a valid userdata"},
		{"crate:setComponent('Nothing', 5) return 1", "1"},
		{"local t = Transform.new() t.position = Vector3f(7, 0, 0) crate:setComponent('Transform', t) t.position.x = 1 "
		 "return crate:getComponent('Transform').position", "Vector(7, 0, 0)"},
		{"local c = Camera.new() c:setView(Matrix4f.scale(Vector3f(2, 2, 2))) crate:setComponent('Camera', c) return crate:getComponent('Camera'):getView():m(0)",
			"2"},
		{"local p = Physics.new() p:setLinearVelocity(Vector3f(0, 3, 0)) crate:setComponent('Physics', p) "
		 "local q = crate:getComponent('Physics') return tostring(q:hasBody()) .. tostring(q:linearVelocity())", "trueVector(0, 3, 0)"},
		{"return crate:setComponent('Metadata', 5)", "not a table"},
	};
	// Taken before the snippets run, because one of them assigns a bodiless Physics.new() to the
	// crate. Its velocity has to arrive while body and object stay the crate's.
	auto& physics = crate.getComponent<pod::Physics>();
	auto* body = physics.body;
	for (const auto& snippet : snippets) EXPECT_THAT(eval(snippet.code), HasSubstr(snippet.expected)) << snippet.code;
	EXPECT_EQ(physics.body, body) << "the entity keeps its own body";
	EXPECT_EQ(physics.object, &crate);
	// These come from the lookups of 'transform' and 6, which give the script nil and leave an
	// error in the log.
	EXPECT_TRUE(logged(log, "Invalid component of transform requested for Crate: " + std::to_string(crate.getUid())));
	EXPECT_TRUE(logged(log, "Invalid component of 6 requested for Crate: " + std::to_string(crate.getUid())));
}

TEST_F(ScriptTypesComponents, ScriptsDriveRealBodies) {
	pod::Physics& crate = box({0, 0, 0}, 1, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
	zy::Entity& wall = *box({0, 0, 10}, 0).object;
	wall.setName("Wall");
	expose("crate", *crate.object);
	// The second result is the fraction of the ray: 0.475 of 20 units is 9.5, half a unit short of
	// the wall's centre at 10. The ray starts inside the crate, which is not reported itself.
	EXPECT_EQ(eval("local hit, f = crate:getComponent('Physics'):rayCast(Vector3f(0, 0, 0), Vector3f(0, 0, 20)) return hit:name() .. ' ' .. string.format('%.3f', f)"),
		"Wall 0.475");
	EXPECT_EQ(eval("local hit, f = crate:getComponent('Physics'):rayCast(Vector3f(0, 0, 0), Vector3f(0, 20, 0)) return tostring(hit) .. ' ' .. f"),
		"nil -1");
	EXPECT_EQ(eval("local p = crate:getComponent(Components.Physics) p:setVelocity(Vector3f(2, 0, 0)) return p:hasBody()"), "true");
	frames(30);
	EXPECT_NEAR(position(crate).x, 1.0f, 0.1f) << "half a second at 2 units a second";
	EXPECT_EQ(eval("local p = crate:getComponent('Physics') p:setMass(3) return p:getMass()"), "3");
}
