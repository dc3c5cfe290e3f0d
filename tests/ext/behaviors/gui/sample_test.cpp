/*
 * Runs the sample data's start scene without a renderer and follows a click on its panel through
 * the scripts to the label. The fixture copies the sample files into the test's folder and applies
 * their configuration, and the test initializes Lua before it loads the scene. Frames alternate
 * between ticks and waiting for threads, so that pictures and text have arrived before they are
 * checked.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include <ext/behaviors/gui/behavior.h>
#include <ext/main/configuration.h>
#include <zy/engine/object/instantiator.h>
#include <zy/engine/scene/scene.h>
#include <zy/utils/mesh/mesh.h>
#include <zy/utils/thread/thread.h>
#include <zy/utils/time/frame_clock.h>

#include "../../../engine/ext/lua/fixture.h"
#include "support/assets.h"

using ::testing::HasSubstr;

namespace {
	// The sample data root's start scene, without a renderer: its GUI manager, panel and label.
	class GuiSample : public zy::test::LuaFixture {
	protected:
		void SetUp() override {
			LuaFixture::SetUp();
			const std::filesystem::path data = ZY_TEST_SOURCE_DIR "/data";
			const auto options = std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing;
			for (const char* part : {"scripts", "scenes", "audio", "textures", "fonts", "models", "entities", "config.json"}) std::filesystem::copy(data / part, folder.file(part), options);
			zy::Serializer config;
			ASSERT_TRUE(config.readFromFile(folder.file("config.json")));
			// Modules and scenes are kept in globals, so both are emptied for the sample to load
			// its own afresh.
			ext::lua::modules.clear();
			ext::configuration::applyLua(config);
			ext::lua::main = zy::io::root + "/scripts/main.lua";
			zy::scene::scenes.clear();
		}
		void TearDown() override {
			zy::scene::destroy();
			zy::instantiator::collect();
			LuaFixture::TearDown();
		}
	};
}

TEST_F(GuiSample, ThePanelsClickPrintsTheMainScriptsLineAndRelabels) {
	zy::time::current = 0.0;
	test::LogCapture log;
	ext::lua::initialize();
	zy::scene::loadScene("Start");
	for (int frame = 0; frame < 10; ++frame) {
		// Pending asset jobs finish before the tick that uses them; later rounds pick up loads
		// that earlier ticks asked for.
		test::finishAssetJobs();
		zy::scene::tick();
		zy::thread::wait(zy::thread::threads);
	}
	zy::Entity& scene = zy::scene::getCurrentScene();
	zy::Entity* manager = scene.findByName("Gui Manager");
	zy::Entity* panel = scene.findByName("Panel");
	zy::Entity* label = scene.findByName("Label");
	ASSERT_TRUE(manager && panel && label);
	EXPECT_EQ(panel->getParentPointer(), manager);
	EXPECT_TRUE(panel->getComponent<ext::GuiBehavior::Metadata>().clickable);
	EXPECT_EQ(panel->getComponent<ext::GuiBehavior::Metadata>().size, (pod::Vector<std::uint32_t, 2>{64, 64})) << "the panel's picture arrived";
	EXPECT_GT(label->getComponent<zy::Mesh>().vertex.count, 0u) << "the label's text was laid out";

	// The label's text before and after a click, as its laid-out glyphs.
	const auto glyphs = [&] { return label->getComponent<zy::Mesh>().buffers; };
	const auto before = glyphs();
	::testing::internal::CaptureStdout();
	// The hook is called by name with the panel's own id filled in, so no pointer position or
	// input is involved.
	zy::hooks.call(panel->formatHookName("gui:Clicked.%UID%"), ext::json::Value(ext::json::Value::object()));
	EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Clicked the start scene's panel\n"));
	for (int frame = 0; frame < 3; ++frame) {
		zy::scene::tick();
		zy::thread::wait(zy::thread::threads);
	}
	EXPECT_NE(glyphs(), before) << "the label says it was clicked";
	EXPECT_EQ(count(log, "ERROR"), 0);
	EXPECT_EQ(count(log, "WARNING"), 0);
}
