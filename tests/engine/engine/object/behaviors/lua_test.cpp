#include "../load/fixture.h"

#include <zy/engine/object/behaviors/lua.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>

namespace {
	class LuaBehaviorTest : public zy::test::DocumentFixture {
	protected:
		void TearDown() override {
			ext::lua::enabled = true;
			DocumentFixture::TearDown();
		}
	};
}

// No scripting state runs scripts yet: the behavior takes the script record into its entity
// and hands it to the runner, which says that it could not run it.
TEST_F(LuaBehaviorTest, TakesScriptAssetsIntoItsEntityWhileScriptingIsEnabled) {
	const auto file = put("scripts/hello.lua", "print('hello')");
	zy::Entity& entity = scene().loadChild(zy::Serializer(std::string(R"({"behaviors": ["LuaBehavior"]})")), true);
	EXPECT_TRUE(zy::hooks.exists(entity.formatHookName("asset:Load.%UID%")));

	test::LogCapture log;
	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(folder.file("scripts/other.png")));
	EXPECT_TRUE(log.lines().empty()) << "other kinds are ignored";

	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(file));
	EXPECT_FALSE(zy::asset::has(file));
	EXPECT_EQ(entity.getComponent<pod::LuaScript>().file, file);
	EXPECT_TRUE(logged(log, "WARNING", file + " was not run"));

	ext::lua::enabled = false;
	zy::Entity& silent = scene().loadChild(zy::Serializer(std::string(R"({"behaviors": ["LuaBehavior"]})")), true);
	test::LogCapture quiet;
	silent.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(file));
	EXPECT_FALSE(logged(quiet, "WARNING", "was not run")) << "nothing is registered while scripting is off";
}
