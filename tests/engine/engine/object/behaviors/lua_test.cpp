/*
 * Loads documents that list Lua files as assets and checks that each script runs once, as the
 * entity whose document lists it. The scripts report through a global hook, and the fixture
 * collects those payloads in order. Loading is spread over worker jobs and queued calls, so a test
 * first settles the entity and then looks at what was reported.
 */
#include "../load/fixture.h"

#include <optional>

#include <zy/engine/object/behaviors/lua.h>
#include <zy/ext/lua/lua.h>
#include <zy/ext/lua/settings.h>
#include <zy/utils/thread/thread.h>

#include "../../../ext/lua/fixture.h"
#include "../../../../support/assets.h"

namespace {
	class LuaBehaviorTest : public zy::test::DocumentFixture {
	protected:
		// The order matters: the script state is built on the folder that the base fixture sets
		// up, and Lua is initialized after both.
		void SetUp() override {
			DocumentFixture::SetUp();
			scripts.emplace(folder.path());
			ext::lua::initialize();
			zy::hooks.addHook("test:Ran", [this](ext::json::Value& payload) { ran.push_back(payload); });
		}
		void TearDown() override {
			// The base teardown runs while the script state still exists, and the state is dropped
			// afterwards.
			DocumentFixture::TearDown();
			scripts.reset();
		}

		// Ticks the entity and its parent until the queued asset requests have gone through.
		void settle(zy::Entity& entity) {
			// A request passes through several queued calls, and a tick doesn't fire calls queued
			// during that same tick, so one round is not enough. Worker jobs are finished first so
			// that their results are there for the ticks that follow.
			for (int i = 0; i < 6; ++i) {
				test::finishAssetJobs();
				zy::time::current = zy::time::current + 1.0;
				entity.tick();
				scene().tick();
			}
		}

		// Optional because it needs the folder's path, which is not known until SetUp.
		std::optional<zy::test::ScriptState> scripts;
		std::vector<ext::json::Value> ran;
	};

	// The counter is a plain global of the script. If two entities shared an environment, the
	// second one would report calls = 2.
	constexpr const char* reporter = R"(
		calls = (calls or 0) + 1
		hooks.call("test:Ran", { uid = ent:uid(), name = ent:name(), calls = calls })
	)";
}

TEST_F(LuaBehaviorTest, ScriptAssetsRunInTheirEntitysOwnEnvironment) {
	put("scripts/report.lua", reporter);
	put("first.json", R"({"name": "First", "assets": ["/report.lua"]})");
	// Same script, but with the component option off, so the two documents cover both ways in
	// which the script can reach the entity.
	put("second.json", R"({"name": "Second", "assets": [{"filename": "/report.lua", "multithreaded": false, "component": false}]})");
	zy::Entity& first = child("first.json", true);
	zy::Entity& second = child("second.json", true);
	settle(first);
	settle(second);

	ASSERT_EQ(ran.size(), 2u);
	EXPECT_EQ(ran[0], (nlohmann::json{{"uid", first.getUid()}, {"name", "First"}, {"calls", 1}}));
	EXPECT_EQ(ran[1], (nlohmann::json{{"uid", second.getUid()}, {"name", "Second"}, {"calls", 1}})) << "each script counts in its own environment";
	// Stored into the entity by the loader, or taken from the asset map by the behavior.
	const std::string path = zy::io::resolveURI("/report.lua", "");
	EXPECT_EQ(first.getComponent<pod::LuaScript>().file, path);
	EXPECT_EQ(second.getComponent<pod::LuaScript>().file, path);
	// Neither way may leave the script behind in the shared asset map.
	EXPECT_FALSE(zy::asset::has(path));
}

TEST_F(LuaBehaviorTest, AnEntityAScriptMadeRunsTheScriptItsDocumentLists) {
	put("scripts/report.lua", reporter);
	put("scripts/maker.lua", "ent:addChild(Object({name = 'Made', assets = {'/report.lua'}}, true))");
	put("maker.json", R"({"name": "Maker", "assets": ["/maker.lua"]})");
	zy::Entity& maker = child("maker.json", true);
	// Runs the maker script, which creates the child. The child's own script request needs a
	// separate round of settling below.
	settle(maker);
	ASSERT_EQ(maker.getChildren().size(), 1u);
	zy::Entity& made = *maker.getChildren().front();
	test::LogCapture log;
	settle(made);

	ASSERT_EQ(ran.size(), 1u) << "the script ran once, as the made entity";
	EXPECT_EQ(ran[0], (nlohmann::json{{"uid", made.getUid()}, {"name", "Made"}, {"calls", 1}}));
	EXPECT_FALSE(log.mentions("Dropped asset"));
}

TEST_F(LuaBehaviorTest, OtherKindsAreIgnoredAndFailuresOnlyLogged) {
	put("scripts/broken.lua", "error('script failed')");
	zy::Entity& entity = scene().loadChild(zy::Serializer(std::string(R"({"behaviors": ["LuaBehavior"]})")), true);
	EXPECT_TRUE(zy::hooks.exists(entity.formatHookName("asset:Load.%UID%")));

	test::LogCapture log;
	// No such file was written, so silence shows that the handler turned the payload down by its
	// kind.
	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(folder.file("scripts/other.png")));
	EXPECT_TRUE(log.lines().empty()) << "other kinds are ignored";
	entity.callHook("asset:Load.%UID%", zy::asset::resolveToPayload(folder.file("scripts/broken.lua")));
	EXPECT_TRUE(logged(log, "ERROR", "script failed"));
	EXPECT_TRUE(entity.isValid()) << "the entity goes on";
}

TEST_F(LuaBehaviorTest, NothingRunsWhileScriptingIsDisabled) {
	put("scripts/report.lua", reporter);
	// Switched off before the document is loaded, so the whole path from request to run happens
	// with scripting disabled.
	ext::lua::enabled = false;
	put("quiet.json", R"({"name": "Quiet", "assets": ["/report.lua"]})");
	zy::Entity& entity = child("quiet.json", true);
	settle(entity);
	EXPECT_TRUE(ran.empty());
}
