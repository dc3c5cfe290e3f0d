#include <gmock/gmock.h>

#include <zy/engine/object/entity.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/ext/lua/usertypes/object.h>
#include <zy/utils/time/frame_clock.h>

#include "../fixture.h"
#include <iostream>
#include <optional>
#include <sstream>
#include <lua.hpp>

using ::testing::HasSubstr;

namespace {
	// What the terminal stream writes to standard output meanwhile.
	struct OutputCapture {
		std::stringstream text;
		std::streambuf* previous = std::cout.rdbuf(text.rdbuf());
		~OutputCapture() { std::cout.rdbuf(previous); }
	};

	// Entities in scripts: a scene with one child, "Box", exposed as the globals scene and box.
	class ScriptTypesObject : public zy::test::LuaFixture {
	protected:
		void SetUp() override {
			LuaFixture::SetUp();
			zy::scene::scenes.clear();
			ext::lua::initialize();
			zy::scene::loadScene("Test", zy::Serializer(ext::json::Value{{"name", "Test"}}));
			zy::Entity& scene = zy::scene::getCurrentScene();
			box = &scene.loadChild(zy::Serializer(ext::json::Value{{"name", "Box"}}), true);
			expose("scene", scene);
			expose("box", *box);
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			LuaFixture::TearDown();
		}

		void expose(const char* name, zy::Entity& entity) {
			ext::lua::Lock lock = ext::lua::state.lock();
			ext::lua::object::push(L(), entity);
			lua_setglobal(L(), name);
		}

		zy::Entity* box = nullptr;
	};
}

TEST_F(ScriptTypesObject, IdentityLookupsAndTheTree) {
	const std::string uid = std::to_string(box->getUid());
	put("entities/made.json", R"({"name": "Made"})");
	check({
		{"return box:name() .. ' ' .. box:uid()", "Box " + uid},
		{"return tostring(box)", "Box: " + uid},
		{"return box:formatHookName('a.%UID%')", "a." + uid},
		{"return scene:findByName('Box') == box and scene:findByUid(" + uid + ") == box", "true"},
		{"return tostring(scene:findByName('Nobody'))", "Entity: 0"},
		{"return scene:findByUid(123456):uid()", "0"},
		{"return box:globalFindByName('Box') == box and box:globalFindByUid(" + uid + ") == box", "true"},
		{"return box:globalFindByName('Nobody'):uid()", "0"},
		{"return tostring(scene:getParent())", "Entity: 0"},
		{"return box:getParent() == scene", "true"},
		{"return #box:getChildren() .. ' ' .. #scene:getChildren()", "0 1"},
		{"return box:findByName({})", "not a string"},
		{"local made = Object('/made.json', false) return made:name() .. ' ' .. made:uid()", "Made 0"},
		{"local made = Object({name = 'Table'}, true) return made:name() .. ' ' .. tostring(made:uid() > 0)", "Table true"},
		{"return Object('/made.json')", "sol: no matching function call takes this number of arguments"},
		{"return Object('/made.json', 1)", "boolean expected"},
		{"return Object.new", "nil"},
		{"local child = box:loadChild('/made.json', true) return child:name() .. ' ' .. #box:getChildren()", "Made 1"},
	});
}

TEST_F(ScriptTypesObject, BindingPhases) {
	check({
		{"return box:bind('wander', function() end)", "false"},
		{"ticks = {} return box:bind('tick', function(e) ticks[#ticks + 1] = 'first ' .. e:name() end)", "true"},
		{"return box:bind('tick', function(e) ticks[#ticks + 1] = 'second ' .. e:name() end)", "true"},
		{"return box:bind('render', function(e) error('render \\27[2J failed') end)", "true"},
	});
	OutputCapture terminal;
	const int top = lua_gettop(ext::lua::state.get());
	box->tick();
	box->render();
	EXPECT_EQ(lua_gettop(ext::lua::state.get()), top) << "a phase call, failed or not, leaves the stack as it was";
	EXPECT_EQ(eval("return table.concat(ticks, ',')"), "second Box") << "only the last function bound to a phase runs";
	EXPECT_THAT(terminal.text.str(), HasSubstr("render \\x1b[2J failed")) << "written out as the log writes it";
	EXPECT_EQ(terminal.text.str().find('\x1b'), std::string::npos);
	EXPECT_THAT(terminal.text.str(), HasSubstr("\nstack traceback:\n\t")) << "the error comes with its traceback, a line at a time";
	EXPECT_THAT(eval("return box:bind('destroy', 5)"), HasSubstr("function expected, got number"));
}

// A bound phase hands every call on the same entity the same Object value, and a fresh one once
// the entity has another uid or the phase is called with another entity.
TEST_F(ScriptTypesObject, BoundPhaseKeepsItsObject) {
	zy::Entity& other = zy::scene::getCurrentScene().loadChild(zy::Serializer(ext::json::Value{{"name", "Other"}}), true);
	check({{"seen = {} phase = function(e) seen[#seen + 1] = e end return 1", "1"}});
	std::optional<ext::lua::object::Phase> phase;
	{
		ext::lua::Lock lock = ext::lua::state.lock();
		lua_getglobal(L(), "phase");
		phase.emplace(ext::lua::Reference(L(), -1));
		lua_pop(L(), 1);
	}
	phase->call(*box);
	phase->call(*box);
	phase->call(other);
	box->unsetUid();
	box->setUid();
	phase->call(*box);
	const std::string uid = std::to_string(box->getUid());
	check({
		{"return rawequal(seen[1], seen[2]) and not rawequal(seen[1], seen[4])", "true"},
		{"return seen[3]:name()", "Other"},
		{"return seen[4]:uid()", uid},
		{"return seen[1]:name()", "value no longer exists"},
	});
	phase.reset();
}

namespace {
	// A script function that calls the phase in its upvalue with the global box: the engine
	// calling back into scripts from inside a phase.
	int callPhaseWithBox(lua_State* L) {
		auto* phase = static_cast<ext::lua::object::Phase*>(lua_touserdata(L, lua_upvalueindex(1)));
		lua_getglobal(L, "box");
		zy::Entity& entity = ext::lua::object::check(L, -1);
		lua_pop(L, 1);
		phase->call(entity);
		return 0;
	}
}

// A phase called from inside another one reports its own error and the outer one goes on; later
// calls still come with their traceback, stacks stay as they were, and scripts see phases run
// as on the main thread.
TEST_F(ScriptTypesObject, PhasesCalledFromInsidePhases) {
	check({{"inner = function(e) error('inner failed') end "
			"outer = function(e) callInner() seen = e:name() .. ' ' .. tostring(coroutine.running()) end return 1", "1"}});
	std::optional<ext::lua::object::Phase> inner, outer;
	{
		ext::lua::Lock lock = ext::lua::state.lock();
		lua_getglobal(L(), "inner");
		inner.emplace(ext::lua::Reference(L(), -1));
		lua_getglobal(L(), "outer");
		outer.emplace(ext::lua::Reference(L(), -1));
		lua_pushlightuserdata(L(), &*inner);
		lua_pushcclosure(L(), callPhaseWithBox, 1);
		lua_setglobal(L(), "callInner");
		lua_pop(L(), 2);
	}
	const int top = lua_gettop(ext::lua::state.get());
	OutputCapture terminal;
	outer->call(*box);
	EXPECT_EQ(eval("return seen"), "Box nil");
	inner->call(*box);
	outer->call(*box);
	EXPECT_EQ(lua_gettop(ext::lua::state.get()), top);
	const std::string printed = terminal.text.str();
	std::size_t failures = 0;
	for (std::size_t at = printed.find(": inner failed\nstack traceback"); at != std::string::npos; at = printed.find(": inner failed\nstack traceback", at + 1)) ++failures;
	EXPECT_EQ(failures, 3u) << printed;
	inner.reset();
	outer.reset();
}

TEST_F(ScriptTypesObject, HooksThroughEntities) {
	std::vector<ext::json::Value> received;
	zy::hooks.addHook(box->formatHookName("test:Called.%UID%"), [&](ext::json::Value& payload) { received.push_back(payload); });
	check({
		{"box:callHook('test:Called.%UID%', {n = 1}) return 1", "1"},
		{"box:lazyCallHook('test:Called.%UID%', {n = 2}) return 1", "1"},
		{"box:queueHook('test:Called.%UID%', {n = 3}, 0) return 1", "1"},
		{"heard = {} box:addHook('test:Heard.%UID%', function(payload) heard[#heard + 1] = payload.n end) return 1", "1"},
		{"box:addHook('test:Failing.%UID%', function(payload) error('handler failed') end) return 1", "1"},
		{"box:callHook('test:Called.%UID%', 5)", "not a table"},
	});
	const std::string heard = box->formatHookName("test:Heard.%UID%");
	zy::hooks.call(heard, ext::json::Value{{"n", 7}});
	EXPECT_EQ(eval("return heard[1]"), "7");
	OutputCapture terminal;
	zy::hooks.call(box->formatHookName("test:Failing.%UID%"), ext::json::Value::object());
	EXPECT_THAT(terminal.text.str(), HasSubstr("handler failed"));
	zy::time::current = zy::time::current + 1.0;
	box->tick();
	ASSERT_EQ(received.size(), 3u);
	EXPECT_EQ(received[2]["n"], 3);
	box->queueDeletion();
	zy::instantiator::collect();
	EXPECT_FALSE(zy::hooks.exists(heard)) << "the entity's end removes its handlers";
}

// Entities a script made stay alive while they hang in a tree, and end when they no longer do.
TEST_F(ScriptTypesObject, OwnedEntitiesOutliveTheirValueWhileAttached) {
	check({{"scene:addChild(Object({name = 'Kept'}, true)) collectgarbage() collectgarbage() return 1", "1"}});
	collect();
	zy::Entity* kept = zy::scene::getCurrentScene().findByName("Kept");
	ASSERT_NE(kept, nullptr);
	EXPECT_EQ(kept->getName(), "Kept");
	check({
		{"local kept = scene:findByName('Kept') kept:getComponent('Transform').position.x = 2 return kept:getComponent('Transform').position", "Vector(2, 0, 0)"},
		{"scene:removeChild(scene:findByName('Kept')) return #scene:getChildren()", "1"},
	});
	collect();
	EXPECT_EQ(zy::scene::getCurrentScene().findByName("Kept"), nullptr);
	// Found through the tree, an entity the script made stays usable after it is detached.
	check({{"scene:addChild(Object({name = 'Found'}, true)) found = scene:findByName('Found') scene:removeChild(found) return 1", "1"}});
	collect();
	check({{"return found:name()", "Found"}, {"found = nil return 1", "1"}});
	collect();
	check({{"local a = Object({name = 'A'}, false) local b = Object({name = 'B'}, false) a:addChild(b) b = nil collectgarbage() return #a:getChildren()", "1"}});
	collect();
}

// An entity the script made and the engine let go (its parent ended) is let go by the script
// too, once later attachments have swept the kept values.
TEST_F(ScriptTypesObject, OwnedEntitiesTheEngineLetGoAreLetGoByLaterAttachments) {
	check({{"held = setmetatable({}, {__mode = 'v'}) local parent = Object({name = 'Parent'}, false) scene:addChild(parent) "
			"held[1] = Object({name = 'Child'}, false) parent:addChild(held[1]) entities.destroy(parent) parent = nil "
			"collectgarbage() collectgarbage() return held[1] ~= nil", "true"}});
	check({{"local other = Object({}, false) for i = 1, 100 do scene:addChild(other) scene:removeChild(other) end other = nil "
			"collectgarbage() collectgarbage() return held[1] == nil", "true"}});
}

// Values kept across frames stop working with the engine entity they name, parts of it included.
TEST_F(ScriptTypesObject, KeptValuesEndWithTheirEntity) {
	check({{"kept = box t = box:getComponent('Transform') p = t.position return p", "Vector(0, 0, 0)"}});
	box->queueDeletion();
	zy::instantiator::collect();
	check({
		{"return kept:name()", "value no longer exists"},
		{"return t.position", "value no longer exists"},
		{"return p.x", "value no longer exists"},
		{"return scene:name()", "Test"},
	});
}
